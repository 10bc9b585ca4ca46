export {
  AudioSyncProvider,
  clampWindow,
  createAudioSyncStore,
  CONTROL_BAR_SCROLL_SOURCE,
  DEFAULT_LINK_PAUSE_MS,
  DEFAULT_WINDOW_SEC,
  FRAME_NOTICE_MS,
  HEARD_LAG_SEC,
  JUMP_ORIGIN_MIN_SEC,
  JUMP_ORIGIN_RETURN,
  MIN_WINDOW_SEC,
  RESUME_LEAD_SEC,
  TEXT_JUMP_LEAD_SEC,
  useAudioSync,
  useAudioSyncSelector,
  useAudioSyncStore,
  type AudioSyncOperations,
  type AudioSyncState,
  type AudioSyncStore,
  type AudioSyncValue,
  type SeekMeta,
  type SeekOrigin,
  type TimeRange,
  type TranscriptScrollPulse,
  type WaveformWindow,
} from './audioSync';
export { blobTypeFor, FILE_SERVER_ORIGIN, filePathToBlobUrl, filePathToUrl, fileServerUrl, isAbsolutePath, localPathOf } from './audioUrl';
export {
  CHANNEL_PALETTE,
  channelColor,
  mostFrequentWordChannel,
  NO_CHANNEL_COLOR,
  singleWordChannel,
  wordChannelColor,
  type ChannelWord,
} from './channelColors';
export { MixChunkSourceSwitch, type MixChunkSourceSwitchProps } from './MixChunkSourceSwitch';
export { buildMixChunkMap, MIX_CHANNEL, mixChunkAt, useMixChunkMap, type ChunkAt, type MixChunkMap } from './mixChunks';
export { getPlayableAudioUrl, isBrowserDecodable, isStaleTempChunkPath, type PlayableAudioOptions } from './playableAudio';
export { SelectionPreviewDialog, type SelectionPreviewDialogProps } from './SelectionPreviewDialog';
export type { MixPeaks, ScreenPoint } from './selectionPreview';
export { ARROW_STEP_SEC, CompositeChannelWaveform, type CompositeChannelWaveformProps } from './CompositeChannelWaveform';
export { type BarPeaks, WaveformBar, type WaveformBarProps } from './WaveformBar';
export type { SegmentBand, WordTick } from './waveformDraw';
export { WAVEFORM_LOAD_FAILED, type WaveformLoadState, type WaveformLoadStatus } from './waveformLoad';
export {
  fileServerPathFromUrl,
  isValidPeaks,
  isWaveformAudioPath,
  layerVolume,
  pickWaveformSourcePath,
  stripFileScheme,
  toFloat32Peaks,
  type ChannelPeakLayer,
  type Float32Peaks,
} from './waveformSource';
export { AudioPlayerPage, recordChannelPaths } from './AudioPlayerPage';

// One loader of a transcript's record, audio and peaks for the review pages
export {
  CHANNEL_PEAK_BINS,
  channelPeaksKey,
  type LocalMedia,
  MIX_PEAK_BINS,
  mixWaveKey,
  type TranscriptMedia,
  type TranscriptMediaOptions,
  useTranscriptMedia,
  WAVEFORM_UNAVAILABLE_TEXT,
} from './transcriptMedia';

// The review panels and banners of the proofreader and the audio player
export { DirectTrmPlaybackBanner } from './DirectTrmPlaybackBanner';
export { RecordingTimeBanner, type RecordingTimeBannerProps } from './RecordingTimeBanner';
export {
  DRAWER_PRE_ROLL_SEC,
  drawerJumpTime,
  type OvertalkRegion,
  ReviewInsightsDrawer,
  type ReviewInsightsDrawerProps,
  type ReviewSelection,
} from './ReviewInsightsDrawer';
export { METADATA_FAILED, TrmFileMetadataPanel } from './TrmFileMetadataPanel';

export { ChannelFilesPlayer, initialChannels, type ChannelFilesPlayerProps } from './ChannelFilesPlayer';
export { SingleFilePlayer, SPEEDS, type SingleFilePlayerProps } from './SingleFilePlayer';
export { TrackWaveformRow, type TrackWaveformRowProps } from './TrackWaveformRow';
export { TrmWebAudioPlayer, type TrmWebAudioPlayerProps } from './TrmWebAudioPlayer';
export { channelGain, type ChannelFilesConfig, type PlayerChannel } from './webAudioPlayback';
export {
  isChunkedMode,
  isValidSelection,
  mixerChannelColor,
  nextPlaybackRate,
  parseRecordingStart,
  playShortcutHint,
  SPEED_LIST,
  STRIP_BACKGROUND,
} from './controlBarRules';
export { ProofreaderControlBar, type ProofreaderControlBarProps } from './ProofreaderControlBar';
export { existingMainElementGraph, mainElementGraph, type MainElementGraph } from './mainElementGraph';
export { readStoredChannelConfig, sameChannelList, type ChannelConfigEntry } from './channelConfig';
export { type FirstWords, MultiChannelControls, type MultiChannelControlsProps } from './MultiChannelControls';
export { ChannelWaveformRow, type ChannelWaveformRowProps } from './ChannelWaveformRow';
export { MixerStrip, type MixerStripProps } from './MixerStrip';
export {
  baseNameOf,
  buildCompositeWaveformDebugSnapshot,
  FLAT_ENVELOPE_HINT,
  INDEX_OUT_OF_RANGE_HINT,
  peakStats,
  snapshotJson,
  type CompositeWaveformDebugSnapshot,
  type PeakSource,
  type PeakStats,
  type SnapshotChannel,
  type SnapshotInputs,
} from './peaksSnapshot';
export { PeaksInspector, type PeaksInspectorProps } from './PeaksInspector';
export {
  CHANNEL_FETCH_BINS,
  chunkOffset,
  decodeChannelIndex,
  dominantChannelAt,
  levelWinner,
  localPathFromSource,
  NO_BINS_ERROR,
  normalizeLevels,
  type LevelWinner,
  type PeakFetchStatus,
  type VolumeCommit,
} from './stickyBarRules';
export { STICKY_HEIGHT_VARIABLE, StickyProofreaderBar, type StickyProofreaderBarProps } from './StickyProofreaderBar';

// The sticky bar's window keys as a decision, for the page keys that share them
export { stickyKeyAction } from './stickyBarRules';
export type { KeyPress } from './stickyBarRules';
