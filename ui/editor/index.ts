export { cuesToWords, parseSrt, parseVtt, type SubtitleCue, type SubtitleWord } from './subtitles';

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
  type EditorWord,
  type RetimeOptions,
  type TokenOrigin,
  type TokenSpan,
  type WordPosition,
  type WordsInRange,
  type WordTimingDiagnosis,
  type WordTimingFlag,
} from './wordTiming';

// The formatters and segment lookups every transcript view shares
export {
  displaySpeakerLabel,
  formatClockOrOffset,
  formatMinutesSeconds,
  formatSecondsShort,
  formatTimecode,
  formatWordRange,
  formatWordTime,
} from './formatters';
export { blockIndexAtTime, nextSegmentStartWithin, speakerSegmentsFor, type TimedBlock, wordIndexAtOffset } from './segments';

// One segment's editor state, history and word styles
export {
  ACTIVE_WORD_ATTRIBUTE,
  caretOffset,
  caretTransaction,
  createSegmentState,
  MOST_PARAGRAPH_WORDS,
  offsetAtPosition,
  PARAGRAPH_WORDS,
  paragraphsFor,
  positionAtOffset,
  replaceWordsTransaction,
  resetWordRunsTransaction,
  SegmentEditor,
  segmentSchema,
  segmentText,
  segmentTextFor,
  wordDecorations,
  wordStatesOf,
  wordRunsMatchText,
  wordStatesTransaction,
  type SegmentOptions,
  type SegmentViewOptions,
  type WordState,
} from './segmentModel';

// The transcript surface: blocks, segments, their header, keys and navigation
export {
  blockChannel,
  buildBlocks,
  displayParagraphs,
  locateWords,
  replaceWords,
  sameText,
  stableSortByStart,
  tailLabelFor,
  type EditorBlock,
  type SpeakerParagraph,
} from './blocks';
export { DOUBLE_SPACE_MS, DoubleSpace, segmentKeyAction, type SegmentKey, type SegmentKeyAction } from './keys';
export { COMMIT_DELAY_MS, ProofreadSegment, type ProofreadSegmentProps, type SegmentActions } from './ProofreadSegment';
export { type RenameScope, SegmentHeader, type SegmentHeaderProps } from './SegmentHeader';
export { type CaretPlace, SegmentNavigationProvider, type SegmentNavigationValue, useSegmentNavigation } from './SegmentNavigation';
export { type SpeakerRenameRequest, UnifiedTranscript, type UnifiedTranscriptProps, type WordClickInfo } from './UnifiedTranscript';
