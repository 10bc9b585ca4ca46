export {
  audioImportExtensions,
  baseNameWithoutExtension,
  buildAudioInputForPath,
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
export { FileDropZone } from './FileDropZone';
export {
  applyChannelBoosts,
  BOOST_FAILED,
  importAudioWithSubtitles,
  importFailedText,
  importRequest,
  startTranscription,
  TRANSCRIPTION_UNAVAILABLE,
  type ImportAction,
  type ImportOptions,
} from './importFlow';
export { NO_DATA_FILE, openAudioWithDataFile, restorablePeaks } from './openAudioWithDataFile';
export { ImportOptionsModal, type ImportOptionsModalProps } from './ImportOptionsModal';
export { SourceFormatBadge, sourceFormatLabel } from './SourceFormatBadge';
