export { type EmittedEvent, FakeNative, fakeNative, installFakeNative, type NativeArgs, type NativeCall, type NativeHandler } from './fakeNative';
export {
  type CreateAnswer,
  type FakeAudioOptions,
  FakeRecipeDesk,
  fakeRecipeDesk,
  type PredictionAnswer,
  predictionRecord,
  type TraceLogEntry,
  transcriptRecord,
  userSettingsRecord,
} from './fakeRecipeDesk';
export { renderPage, type RenderPageOptions } from './renderPage';
export { advance, flush, useFakeClock } from './timers';
export { nodeCleanupWorkers, type NodeCleanupWorkers } from './nodeCleanupWorker';
