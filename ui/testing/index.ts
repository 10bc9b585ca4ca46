export { type EmittedEvent, FakeNative, fakeNative, installFakeNative, type NativeArgs, type NativeCall, type NativeHandler } from './fakeNative';
export { FakeRecipeDesk, fakeRecipeDesk, type PredictionAnswer, type TraceLogEntry, transcriptRecord } from './fakeRecipeDesk';
export { renderPage, type RenderPageOptions } from './renderPage';
export { advance, flush, useFakeClock } from './timers';
