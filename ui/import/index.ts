export { buildAudioInputForPath } from './audioInput';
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
