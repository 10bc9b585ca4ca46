// The editor's face: what the routes, the library, the shell, the harness
// pages and the benchmarks use. Everything else stays inside the folder.

export { type ActionDescriptor, PROOFREADER_ACTIONS, type ShortcutRow, shortcutView } from './actions';
export { ChannelBoostBox } from './ChannelBoostBox';
export { CommandPalette } from './CommandPalette';
export { LaserPointer } from './LaserPointer';
export { matterIntelCommands, type MatterIntelOperations, MatterIntelProvider } from './MatterIntelProvider';
export { MatterPanel } from './MatterPanel';
export { ParagraphActionsPanel } from './ParagraphActionsPanel';
export { ProofreaderHotkeys, usePaletteShortcut } from './ProofreaderHotkeys';
export { ProofreaderPage } from './ProofreaderPage';
export { ReferenceComparePanel } from './ReferenceComparePanel';
export { SelectionContextMenu } from './SelectionContextMenu';
export { SuggestedSpeakerSplit } from './SuggestedSpeakerSplit';
export { TextCleanupPanel } from './TextCleanupPanel';
export { type SpeakerRenameRequest, UnifiedTranscript } from './UnifiedTranscript';
export { VolumeChangePrompt, VolumeSavedHint } from './VolumePrompts';
export { type SpeakerParagraph } from './blocks';
export { type CleanupStepRequest, type CleanupStepWorker } from './cleanupRunner';
export { templateText } from './proofreaderExports';
export { formatAsQa, QA_SYSTEM_PROMPT } from './qaFormat';
export { type StepOutcome } from './textCleanup';
export { saveUserCleanupRecipes } from './textCleanupStore';
export { useChannelOperations } from './useChannelOperations';
export { useProofreaderHeader } from './useProofreaderHeader';
export { useSmartAudioChannels } from './useSmartAudioChannels';
export { useSpeakerOperations } from './useSpeakerOperations';
