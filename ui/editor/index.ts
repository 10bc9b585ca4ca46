// Text clean-up rules and their panel
export {
  applyCleanup,
  BUILT_IN_CLEANUP_RECIPES,
  type CleanupPreview,
  type CleanupRun,
  type CleanupScope,
  type CleanupStepSummary,
  type CleanupStepsRunner,
  previewCleanup,
  runCleanupSteps,
  type StepOutcome,
  type TextCleanupRecipe,
  type TextCleanupStep,
  validateCleanupStep,
} from './textCleanup';
export { CLEANUP_STEP_TIME_LIMIT_MS, type CleanupStepRequest, type CleanupStepWorker, PATTERN_TOO_SLOW, runCleanupStepsInWorker } from './cleanupRunner';
export { deleteCleanupRecipe, listCleanupRecipes, saveUserCleanupRecipes, upsertCleanupRecipe } from './textCleanupStore';
export { TextCleanupPanel, type TextCleanupPanelProps } from './TextCleanupPanel';

// The proofreader's header, exports and reference comparison
export {
  exportBaseName,
  type ExportSources,
  type ExportTemplateSettings,
  proofreaderExportActions,
  proofreaderHeaderValues,
  readExportTemplateSettings,
  type SaveState,
  templateText,
} from './proofreaderExports';
export { type ProofreaderHeaderInput, useProofreaderHeader } from './useProofreaderHeader';
export { conventionalReferencePath, DIFFERENCE_TIME_LIMIT_MS, lineDifference, referenceTextOf } from './referenceCompare';
export { type AppOutputVariant, ReferenceComparePanel, type ReferenceComparePanelProps } from './ReferenceComparePanel';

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

// The channel-naming gate of the proofreader
export { canApplyChannelNames, ChannelNamingGate, isGenericChannelLabel, needsChannelNaming, type ChannelNamingGateProps, type NamedChannel } from './ChannelNamingGate';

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

// Following the playback: word states, the ticker, the listen trail, the active word card
export { DECORATION_TICK_MS, type HighlightContext, HighlightTicker, SEEK_FLASH_MS, wordStatesFor } from './highlight';
export { CONTINUITY_LIMIT_SEC, confirmHeard, LISTEN_TRAIL_DELAY_SEC, ListenTrail } from './listenTrail';
export { activeWordNotes, type ActiveWordNotes } from './activeWordCard';
export { topReserve, WAVEFORM_LINK_SEC } from './surfaceGeometry';

// The proofreader's keys, command palette, laser pointer, selection menu, word inspector and volume prompts
export {
  ARROW_ALT_STEP_SEC,
  ARROW_SHIFT_STEP_SEC,
  ARROW_STEP_SEC,
  type HotkeyAction,
  type HotkeyContext,
  type HotkeyDecision,
  type HotkeyPress,
  isPaletteShortcut,
  J_BACK_SEC,
  laserKeyAction,
  proofreaderKeyDecision,
  WORD_STEP_FALLBACK_SEC,
  wordStepTarget,
} from './proofreaderKeys';
export { ProofreaderHotkeys, type ProofreaderHotkeysProps, usePaletteShortcut } from './ProofreaderHotkeys';
export { type CommandEntry, filterEntries, formatJumpOrigin, type PaletteActions, paletteEntries, PALETTE_JUMP_SEC, usableSelection } from './commandPalette';
export { CommandPalette, type CommandPaletteProps, PALETTE_EMPTY, PALETTE_PLACEHOLDER, PALETTE_TIP } from './CommandPalette';
export { LASER_LABEL, LaserPointer, type LaserPointerProps } from './LaserPointer';
export {
  clampInspector,
  defaultInspectorPosition,
  INSPECTOR_POSITION_KEY,
  type InspectorPayload,
  inspectorPayload,
  inspectorText,
  menuPosition,
  parseStoredPosition,
  readInspectorPosition,
  wordsInRange,
} from './selectionMenu';
export {
  type ChannelOption,
  INSPECTOR_MENU_TITLE,
  LISTEN_TRAIL_OFF_TIP,
  type OpenMenuRequest,
  SelectionContextMenu,
  type SelectionContextMenuProps,
  SPEAKER_PROMPT,
  useOpenSelectionMenu,
} from './SelectionContextMenu';
export { INSPECTOR_TITLE, WordJsonInspector, type WordJsonInspectorProps } from './WordJsonInspector';
export { VolumeChangePrompt, type VolumeChangePromptProps, VolumeSavedHint, type VolumeSavedHintProps } from './VolumePrompts';

// Q&A formatting with the language model
export { formatAsQa, type FormatAsQaOptions, QA_STEP_ID, QA_SYSTEM_PROMPT } from './qaFormat';

// Matter details: the case facts, their language-model analysis and the matter panel
export {
  analysisExcerpt,
  analysisText,
  type CaseFacts,
  DEFAULT_RESEARCH_SEARCH_URL,
  deriveMatterFields,
  type EditableMatterField,
  type MatterFields,
  type MatterIntel,
  matterTextHash,
  readCaseFacts,
  RESEARCH_SEARCH_SETTING,
  researchSearchUrl,
} from './matterIntel';
export {
  type MatterAnalysisPhase,
  matterIntelCommands,
  type MatterIntelOperations,
  MatterIntelProvider,
  type MatterIntelProviderProps,
  type MatterIntelValue,
  useMatterIntel,
} from './MatterIntelProvider';
export { cloudSyncLines, MatterPanel, openResearchSearch } from './MatterPanel';

// The proofreader page and the one save queue of a transcript's word list
export { ProofreaderPage } from './ProofreaderPage';
export { type ProofreaderActions, ProofreaderActionsContext, useProofreaderActions } from './proofreaderActions';
export { createWordSaveQueue, saveWordList, type WordListWriter, type WordSaveQueue, wordSaveQueue, writeWordList } from './saveQueue';
export { repairWordTimings, settleTokenOrigins, wordsFromRawJson, wordsPayload } from './proofreaderWords';

// The proofreader's speaker, paragraph and channel operations
export {
  automaticChannelNames,
  canMergeAt,
  currentParagraph,
  dominantSpeakers,
  editorChannelLabels,
  isGenericSpeakerLabel,
  MIN_DOMINANT_DURATION_SEC,
  MIN_DOMINANT_SHARE,
  mergeWithNext,
  namingGateKey,
  namingGateOpens,
  type NamingGateInput,
  type ParagraphSpan,
  relabelForChannelConfig,
  renameFromTranscript,
  renameRange,
  replaceParagraphs,
  speakerLabel,
  speakerParagraphs,
  SPLIT_GUARD_SEC,
  splitAtTime,
  storedWordsText,
  suggestedSplitTime,
  type TranscriptRename,
  type TranscriptRenameRequest,
} from './speakerOps';
export {
  activityLevels,
  boostAndRetranscribe,
  boostGain,
  boostPercentFromInput,
  type BoostRequest,
  boostSource,
  BOOST_DEFAULT_PERCENT,
  CHANNEL_CONFIG_SAVE_DELAY_MS,
  heldBoostPercent,
  LARGE_VOLUME_CHANGE_PERCENT,
  levelWinner,
  NO_CHANNEL_AUDIO,
  opensVolumeModal,
  PLAYHEAD_HINT_MARGIN,
  playheadChannelHint,
  type PlayheadHintInput,
  SMART_AUDIO_OPTION_KEY,
  SMART_AUDIO_START,
  type SmartAudioReport,
  type SmartAudioState,
  smartAudioStep,
  transcribeBoostedChannel,
  VOLUME_HINT_MS,
  type VolumePromptData,
  volumePromptData,
  withChannelReplaced,
} from './channelOps';
export {
  type BoostModel,
  type ChannelOperations,
  type ChannelOperationsInput,
  type NamingGateModel,
  useChannelOperations,
  type VolumeChangePromptModel,
  type VolumeSavedHintModel,
} from './useChannelOperations';
export { type ActivityLevels, type SmartAudioChannels, type SmartAudioChannelsInput, usePlayheadChannelHint, useSmartAudioChannels } from './useSmartAudioChannels';
export { SuggestedSpeakerSplit, type SuggestedSpeakerSplitProps } from './SuggestedSpeakerSplit';
export { ParagraphActionsPanel, type ParagraphActionsPanelProps } from './ParagraphActionsPanel';
export { ChannelBoostBox, type ChannelBoostBoxProps } from './ChannelBoostBox';
export { type SpeakerOperations, type SpeakerOperationsInput, useSpeakerOperations } from './useSpeakerOperations';
