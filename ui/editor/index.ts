// The editor's face: what the routes, the library, the shell, the harness
// pages and the benchmarks use. Everything else stays inside the folder.

export { type ActionDescriptor, PROOFREADER_ACTIONS, type ShortcutRow, shortcutView } from './actions';
export { ChannelBoostBox } from './channels/ChannelBoostBox';
export { CommandPalette } from './commands/CommandPalette';
export { LaserPointer } from './commands/LaserPointer';
export { matterIntelCommands, type MatterIntelOperations, MatterIntelProvider } from './tools/MatterIntelProvider';
export { MatterPanel } from './tools/MatterPanel';
export { ParagraphActionsPanel } from './channels/ParagraphActionsPanel';
export { ProofreaderHotkeys, usePaletteShortcut } from './commands/ProofreaderHotkeys';
export { ProofreaderPage } from './page/ProofreaderPage';
export { ReferenceComparePanel } from './tools/ReferenceComparePanel';
export { SelectionContextMenu } from './commands/SelectionContextMenu';
export { SuggestedSpeakerSplit } from './channels/SuggestedSpeakerSplit';
export { TextCleanupPanel } from './tools/TextCleanupPanel';
export { type SpeakerRenameRequest, UnifiedTranscript } from './surface/UnifiedTranscript';
export { VolumeChangePrompt, VolumeSavedHint } from './channels/VolumePrompts';
export { type SpeakerParagraph } from './document/blocks';
export { type CleanupStepRequest, type CleanupStepWorker } from './tools/cleanupRunner';
export { templateText } from './commands/proofreaderExports';
export { formatAsQa, QA_SYSTEM_PROMPT } from './tools/qaFormat';
export { type StepOutcome } from './tools/textCleanup';
export { saveUserCleanupRecipes } from './tools/textCleanupStore';
export { useChannelOperations } from './channels/useChannelOperations';
export { useProofreaderHeader } from './page/useProofreaderHeader';
export { useSmartAudioChannels } from './channels/useSmartAudioChannels';
export { useSpeakerOperations } from './channels/useSpeakerOperations';
