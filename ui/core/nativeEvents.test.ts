import { describe, expect, it, vi } from 'vitest';
import { fakeNative } from '../testing';
import type { JobSnapshot } from './commandTypes';
import { listenNative, NATIVE_EVENT_NAMES } from './nativeEvents';
import { readNativeManifest } from './nativeManifest';

const snapshot: JobSnapshot = {
  id: 'job_1',
  transcriptId: 't1',
  kind: 'peaks',
  status: 'running',
  pct: 40,
  payload: { stage: 'decode' },
  queuedAt: 1,
  startedAt: 2,
  endedAt: null,
};

describe('native events', () => {
  it('are the events the native side sends, no more and no fewer', () => {
    expect([...NATIVE_EVENT_NAMES].sort()).toEqual([...readNativeManifest().events].sort());
  });

  it.each<[string, unknown]>([
    ['kiv:job:progress', snapshot],
    ['kiv-packages-opened', ['/home/me/a.kiv', '/home/me/b.kiv']],
    ['kiv:native-drop', { paths: ['/rec/a.trm'] }],
    ['kiv:native-drag', { over: true }],
  ])('%s reaches its listener with the payload as it came, until the listener stops', (name, payload) => {
    const heard = vi.fn();
    const other = vi.fn();
    const stop = listenNative(name as (typeof NATIVE_EVENT_NAMES)[number], heard);
    const stopOther = listenNative(name === 'kiv:native-drop' ? 'kiv:job:progress' : 'kiv:native-drop', other);
    fakeNative.emit(name, payload);
    fakeNative.emit(name, payload);
    stop();
    fakeNative.emit(name, payload);
    stopOther();
    expect(heard).toHaveBeenCalledTimes(2);
    expect(heard.mock.calls[0][0]).toBe(payload);
    expect(other).not.toHaveBeenCalled();
  });
});
