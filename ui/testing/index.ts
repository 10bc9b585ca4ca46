export { type EmittedEvent, FakeNative, fakeNative, installFakeNative, type NativeArgs, type NativeCall, type NativeHandler } from './fakeNative';
export { renderPage, type RenderPageOptions } from './renderPage';
export { advance, flush, useFakeClock } from './timers';
