// The word, its record and the narrower views rules read of it
export {
  type EditorWord,
  type TimedText,
  type TimedWord,
  TOKEN_ORIGINS,
  type TokenOrigin,
  type WordJson,
  WordJsonArraySchema,
  WordJsonSchema,
} from './word';

// Word timing and re-timing
export {
  assignTokenOrigins,
  caretToWordPosition,
  carryTokenOrigins,
  diagnoseWordTiming,
  distributeLinesOverSpan,
  distributeTokens,
  fixWordOverlaps,
  isTokenOrigin,
  normalizeToken,
  PARAGRAPH_BREAK_MARK,
  polishWordTimings,
  previewRetime,
  retimeEditedText,
  roundWordTimes,
  splitWordsAtCaret,
  tokenizeText,
  tokenOriginLabel,
  tokenSpans,
  wordsInTimeRange,
  wordTimingFlagCodes,
  wordTimingFlagText,
  type RetimeOptions,
  type TokenSpan,
  type WordPosition,
  type WordsInRange,
  type WordTimingDiagnosis,
  type WordTimingFlag,
} from './wordTiming';

// The formatters every transcript view shares
export {
  displaySpeakerLabel,
  formatClockOrOffset,
  formatMinutesSeconds,
  formatSecondsShort,
  formatTimecode,
  formatWordRange,
  formatWordTime,
} from './formatters';

// Speaker segments and the lookups that place a time or a caret in them
export {
  blockIndexAtTime,
  nextSegmentStartWithin,
  type SpeakerSegment,
  SpeakerSegmentSchema,
  speakerSegmentsFor,
  type TimedBlock,
  wordIndexAtOffset,
} from './segments';

// Subtitle and text formats
export {
  buildCaptions,
  buildSrt,
  buildVtt,
  type Caption,
  CAPTION_MAX_CHARS,
  CAPTION_MAX_DURATION_SEC,
  type CaptionOptions,
  captionsToSrt,
  captionsToVtt,
  type CaptionWord,
  cuesToWords,
  DEFAULT_EXPORT_TEMPLATE,
  type ExportParagraph,
  type ExportTemplateOptions,
  parseSrt,
  parseVtt,
  renderExportTemplate,
  type SubtitleCue,
  type SubtitleWord,
} from './subtitles';

// What a path alone says: file types, the one `.trm` rule, local paths
export {
  audioImportExtensions,
  baseNameWithoutExtension,
  describeAudioFileType,
  filterAudioPaths,
  findAudioSubtitlePair,
  getAudioFileTypeInfo,
  isSubtitlePath,
  isTrmPath,
  isTrmTranscript,
  pathExtension,
  recipePolicyForFiles,
  recipePolicyForPath,
  type AudioFileTypeInfo,
  type AudioSubtitlePair,
  type RecipePolicy,
} from './fileTypes';
export { fileNameOf, withoutFileScheme } from './paths';

// The recording time in a file name, and a `.trm` file's probed metadata
export {
  detectRecordingTimeFromFileName,
  formatDetectedTime,
  RECORDING_TIME_TOLERANCE_SEC,
  startMatchesDetected,
  type DetectedRecordingTime,
} from './recordingTime';
export {
  formatProbeBitrate,
  formatProbeDuration,
  formatProbeSampleRate,
  formatProbeSize,
  type ProbeFormat,
  type ProbeResult,
  type ProbeStream,
  readProbeResult,
} from './trmMetadata';

// Checkpoints: the type and their stored form
export { type Checkpoint, checkpointsJson, insertCheckpoint, newCheckpointId, readCheckpoints } from './checkpoints';

// The built-in sample transcript the editor opens without the database
export {
  BROWSER_SAMPLE_ID,
  browserSampleAudioUrl,
  createBrowserSampleMixPeaks,
  createBrowserSampleTranscript,
  isBrowserSampleId,
} from './browserSample';
