import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { fakeNative, useFakeClock } from '../testing';
import {
  cancelScheduledCloudSync,
  hasConnectedAccount,
  INITIAL_SYNC_MARKER,
  runCloudSync,
  runFreshCloudSync,
  scheduleCloudSync,
} from './cloudSync';
import { SyncStepError } from './syncStepError';
import { closeSyncSummaryDialog, getCloudSyncStatus, setCloudSyncStatus, subscribeCloudSyncStatus } from './syncStores';

const KEY = 'dev-key-7f3a9c';
const ORBET_REQUESTS = ['orbet_run_initial_sync', 'orbet_push_local_transcripts', 'orbet_get_status', 'orbet_get_sync_diagnostics'];

const DIAGNOSTICS = {
  connected: true,
  apiKeyLength: KEY.length,
  baseUrl: 'http://127.0.0.1:9',
  initialSyncMarker: null,
  localTranscriptCount: 2,
  transcriptsWithUsageEvents: 1,
  usageEventRows: 3,
  usageEventRowsWithCost: 2,
  replicateUsageRows: 3,
  replicateUsageRowsWithCost: 2,
};

let settings: Map<string, string>;
let info: ReturnType<typeof vi.spyOn>;
let warn: ReturnType<typeof vi.spyOn>;

/** A linked device whose service answers every request; each test changes what it needs. */
function linkedDevice(marker?: string) {
  settings = new Map(marker === undefined ? [] : [[INITIAL_SYNC_MARKER, marker]]);
  fakeNative.handle({
    orbet_get_api_key: KEY,
    get_setting: ({ key }: { key?: unknown }) => settings.get(String(key)) ?? null,
    save_setting: ({ key, value }: { key?: unknown; value?: unknown }) => {
      settings.set(String(key), String(value));
      return null;
    },
    orbet_get_base_url: 'http://127.0.0.1:9',
    orbet_run_initial_sync: { recipes: [{ templateId: 't1' }, { templateId: '  ' }, 'x'], org: {} },
    orbet_push_local_transcripts: { accepted: { transcripts: 2, usageEvents: 0 }, errors: [], billing: { plan: 'pro' } },
    orbet_get_sync_diagnostics: DIAGNOSTICS,
  });
}

const requestsMade = () => fakeNative.calls.filter((call) => ORBET_REQUESTS.includes(call.command)).map((call) => call.command);
const lines = (spy: ReturnType<typeof vi.spyOn>) => spy.mock.calls.map((args: unknown[]) => String(args[0]));

/** A command that answers only when the test says so. */
function held<T>() {
  let answer!: (value: T) => void;
  let refuse!: (reason: unknown) => void;
  const promise = new Promise<T>((resolve, reject) => {
    answer = resolve;
    refuse = reject;
  });
  return { promise, answer, refuse };
}

beforeEach(() => {
  useFakeClock();
  info = vi.spyOn(console, 'info').mockImplementation(() => {});
  warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
  linkedDevice();
});

afterEach(async () => {
  cancelScheduledCloudSync();
  closeSyncSummaryDialog();
  setCloudSyncStatus({ syncing: false, label: '', lastSummary: null });
  vi.useRealTimers();
  vi.restoreAllMocks();
});

describe('runCloudSync', () => {
  it('shares one run between two quick calls; the first call decides force', async () => {
    linkedDevice('2026-03-01T08:00:00.000Z');
    const first = runCloudSync(false);
    const second = runCloudSync(true);
    expect(second).toBe(first);
    expect(await first).toEqual({ ran: false });
    expect(await second).toEqual({ ran: false });
    expect(requestsMade()).toEqual([]);
    expect(lines(info)).toContain('[kiv:sync] sync already in-flight; reusing existing promise');
    expect(lines(info)).toContain('[kiv:sync] skip: initial sync marker already present');
  });

  it('runs a fresh sync after the one in flight, which began before the device was linked and skips', async () => {
    const keyRead = held<string | null>();
    fakeNative.handle({ orbet_get_api_key: () => keyRead.promise });
    const early = runCloudSync(true);
    // The device is linked while the early run still waits for the stored key.
    const fresh = runFreshCloudSync(true);
    fakeNative.handle({ orbet_get_api_key: KEY });
    keyRead.answer(null);
    expect(await early).toEqual({ ran: false });
    expect(await fresh).toEqual({ ran: true });
    expect(requestsMade()).toEqual(['orbet_run_initial_sync', 'orbet_push_local_transcripts', 'orbet_get_sync_diagnostics']);
    expect(lines(info)).toContain('[kiv:sync] skip: no connected Orbet account');
  });

  it('makes one manifest request and one push for two calls during a run', async () => {
    const first = runCloudSync(true);
    const second = runCloudSync(false);
    expect(second).toBe(first);
    await expect(first).resolves.toEqual({ ran: true });
    expect(requestsMade()).toEqual(['orbet_run_initial_sync', 'orbet_push_local_transcripts', 'orbet_get_sync_diagnostics']);
  });

  it.each([
    ['no stored key', null],
    ['an empty key', ''],
  ])('with %s resolves {ran: false} without a request and leaves the store alone', async (_case, key) => {
    fakeNative.handle({ orbet_get_api_key: key });
    const changes = vi.fn();
    const stop = subscribeCloudSyncStatus(changes);
    const before = getCloudSyncStatus();
    expect(await runCloudSync(true)).toEqual({ ran: false });
    stop();
    expect(requestsMade()).toEqual([]);
    expect(changes).not.toHaveBeenCalled();
    expect(getCloudSyncStatus()).toBe(before);
    expect(lines(info)).toContain('[kiv:sync] skip: no connected Orbet account');
  });

  it.each([
    [false, { ran: false }, []],
    [true, { ran: true }, ['orbet_run_initial_sync', 'orbet_push_local_transcripts', 'orbet_get_sync_diagnostics']],
  ])('with the marker set and force=%s resolves %j', async (force, result, requests) => {
    linkedDevice('2026-03-01T08:00:00.000Z');
    expect(await runCloudSync(force)).toEqual(result);
    expect(requestsMade()).toEqual(requests);
  });

  it('runs the steps in order, keeps the summary, writes the marker and logs each step', async () => {
    const seen: boolean[] = [];
    subscribeCloudSyncStatus(() => seen.push(getCloudSyncStatus().syncing));
    expect(await runCloudSync()).toEqual({ ran: true });
    expect(seen).toEqual([true, false]);
    const status = getCloudSyncStatus();
    expect(status).toMatchObject({ syncing: false, label: '', lastSummary: { at: '2026-03-02T09:00:00.000Z', errors: [] } });
    expect(status.lastSummary?.accepted).toEqual({ transcripts: 2, usageEvents: 0 });
    expect(status.lastSummary?.billing?.plan).toBe('pro');
    expect(settings.get(INITIAL_SYNC_MARKER)).toBe('2026-03-02T09:00:00.000Z');
    expect(lines(info)).toEqual([
      '[kiv:sync] sync requested (force=false)',
      '[kiv:sync] resolved Orbet base URL | http://127.0.0.1:9',
      '[kiv:sync] starting cloud sync handshake (GET …/api/v1/sync/manifest)',
      '[kiv:sync] handshake OK | {"keyCount":2,"sampleKeys":["recipes","org"],"truncatedKeyCount":0,"recipes":{"count":3,"withTemplateId":1}}',
      '[kiv:sync] pushing local transcripts to cloud (desktop batch push)',
      '[kiv:sync] push completed | {"skipped":false,"accepted":{"transcripts":2,"usageEvents":0},"errorCount":0}',
      '[kiv:sync] local usage ledger (post-push snapshot) | {"transcriptsWithUsageEvents":1,"usageEventRows":3,"usageEventRowsWithCost":2,"replicateUsageRows":3,"replicateUsageRowsWithCost":2,"latestUsageEventAt":null}',
      '[kiv:sync] sync completed successfully',
    ]);
    expect(warn).not.toHaveBeenCalled();
  });

  it('sets the syncing state before the first request and clears the summary while it runs', async () => {
    setCloudSyncStatus({ lastSummary: { at: 'old', accepted: {}, errors: [] } });
    const manifest = held<unknown>();
    fakeNative.handle({ orbet_run_initial_sync: () => manifest.promise });
    const run = runCloudSync(true);
    await vi.waitFor(() => expect(requestsMade()).toEqual(['orbet_run_initial_sync']));
    expect(getCloudSyncStatus()).toEqual({ syncing: true, label: 'Syncing cloud data', lastSummary: null });
    manifest.answer({});
    await run;
    expect(getCloudSyncStatus().syncing).toBe(false);
  });

  it('treats a push answered 404 as skipped: marker written, no diagnostics', async () => {
    fakeNative.handle({
      orbet_push_local_transcripts: { ok: false, skipped: true, reason: 'push_endpoint_not_found', status: 404 },
    });
    expect(await runCloudSync(true)).toEqual({ ran: true });
    expect(getCloudSyncStatus().lastSummary).toEqual({
      at: '2026-03-02T09:00:00.000Z',
      accepted: {},
      errors: [],
      skipped: true,
      reason: 'push_endpoint_not_found',
      billing: null,
    });
    expect(requestsMade()).not.toContain('orbet_get_sync_diagnostics');
    expect(settings.has(INITIAL_SYNC_MARKER)).toBe(true);
    expect(lines(warn)).toEqual(['[kiv:sync] push skipped | {"skipped":true,"reason":"push_endpoint_not_found","errorCount":0}']);
  });

  it('warns about row errors and still finishes, marker written', async () => {
    fakeNative.handle({ orbet_push_local_transcripts: { accepted: {}, errors: [{ path: 'transcripts[0]', message: 'bad' }] } });
    expect(await runCloudSync(true)).toEqual({ ran: true });
    expect(lines(warn)).toEqual(['[kiv:sync] push finished with row errors | [{"path":"transcripts[0]","message":"bad"}]']);
    expect(settings.has(INITIAL_SYNC_MARKER)).toBe(true);
  });

  it('only warns when the diagnostics after the push fail', async () => {
    fakeNative.fail('orbet_get_sync_diagnostics', 'no such table');
    expect(await runCloudSync(true)).toEqual({ ran: true });
    expect(lines(warn)).toEqual(['[kiv:sync] post-push diagnostics skipped | {"kind":"string","message":"no such table"}']);
  });

  it.each([
    ['the manifest', 'orbet_run_initial_sync', 'not_connected', 'manifest — not_connected'],
    ['the push', 'orbet_push_local_transcripts', 'unauthorized', 'push /api/v1/sync/batch — unauthorized'],
  ])('on a failure of %s rejects with the step error, records it and leaves the marker', async (_case, command, text, message) => {
    fakeNative.fail(command, text);
    const failure = await runCloudSync(true).catch((error: unknown) => error);
    expect(failure).toBeInstanceOf(SyncStepError);
    expect(failure).toMatchObject({ name: 'SyncStepError', message, original: text });
    expect(getCloudSyncStatus()).toEqual({
      syncing: false,
      label: '',
      lastSummary: { at: '2026-03-02T09:00:00.000Z', accepted: {}, errors: [{ path: 'sync', message }] },
    });
    expect(settings.has(INITIAL_SYNC_MARKER)).toBe(false);
    expect(lines(warn)[0]).toMatch(/^\[kiv:sync\] sync failed \| \{"kind":"SyncStepError","step":"[^"]+","message":"[^"]+","inner":\{"kind":"string","message":"[^"]+"\}\}$/);
  });

  it.each([
    ['base URL read', 'orbet_get_base_url'],
    ['marker write', 'save_setting'],
  ])('rejects with the bare failure of the %s', async (_case, command) => {
    fakeNative.fail(command, 'database is locked');
    await expect(runCloudSync(true)).rejects.toBe('database is locked');
    expect(getCloudSyncStatus().lastSummary?.errors).toEqual([{ path: 'sync', message: 'database is locked' }]);
  });

  // The native client's connect and low-speed limits end a request that
  // stalls; here the manifest answers only once such a limit gives up.
  it('ends a stalled request in a failure summary, after which the next sync runs', async () => {
    const stalled = held<unknown>();
    fakeNative.handle({ orbet_run_initial_sync: () => stalled.promise });
    const first = runCloudSync(true);
    const outcome = first.catch((error: unknown) => error);
    await vi.waitFor(() => expect(requestsMade()).toEqual(['orbet_run_initial_sync']));
    expect(runCloudSync(true)).toBe(first);

    stalled.refuse('Network error: Operation too slow. Less than 1 bytes/sec transferred the last 1 seconds');
    expect(await outcome).toBeInstanceOf(SyncStepError);
    expect(getCloudSyncStatus().lastSummary?.errors[0].message).toMatch(/^manifest — Network error: /);

    fakeNative.handle({ orbet_run_initial_sync: {} });
    const second = runCloudSync(true);
    expect(second).not.toBe(first);
    expect(await second).toEqual({ ran: true });
    expect(requestsMade().filter((name) => name === 'orbet_run_initial_sync')).toHaveLength(2);
  });
});

describe('the device key', () => {
  it('reaches no further than a yes or no', async () => {
    expect(await hasConnectedAccount()).toBe(true);
    const logged = vi.spyOn(console, 'log').mockImplementation(() => {});
    const errors = vi.spyOn(console, 'error').mockImplementation(() => {});
    fakeNative.fail('orbet_push_local_transcripts', 'unauthorized');
    await runCloudSync(true).catch(() => {});
    await runCloudSync(true).catch(() => {});
    const everything = [info, warn, logged, errors].flatMap((spy) => spy.mock.calls.flat().map(String)).join('\n');
    expect(everything).not.toContain(KEY);
    expect(JSON.stringify(getCloudSyncStatus())).not.toContain(KEY);
  });
});

describe('scheduleCloudSync', () => {
  it('runs once, 3200 ms after the third of three calls 1000 ms apart', async () => {
    scheduleCloudSync();
    await vi.advanceTimersByTimeAsync(1000);
    scheduleCloudSync();
    await vi.advanceTimersByTimeAsync(1000);
    scheduleCloudSync();
    await vi.advanceTimersByTimeAsync(3199);
    expect(requestsMade()).toEqual([]);
    await vi.advanceTimersByTimeAsync(1);
    await vi.waitFor(() => expect(requestsMade()).toContain('orbet_push_local_transcripts'));
    await vi.advanceTimersByTimeAsync(10000);
    expect(requestsMade().filter((name) => name === 'orbet_run_initial_sync')).toHaveLength(1);
  });

  it('passes force on and ignores a failure', async () => {
    linkedDevice('2026-03-01T08:00:00.000Z');
    fakeNative.fail('orbet_run_initial_sync', 'not_connected');
    scheduleCloudSync({ debounceMs: 500 });
    await vi.advanceTimersByTimeAsync(500);
    await vi.waitFor(() => expect(getCloudSyncStatus().lastSummary?.errors[0].message).toBe('manifest — not_connected'));
  });

  it('logs each scheduled sync with its delay', () => {
    scheduleCloudSync({ debounceMs: 4000 });
    expect(lines(info)).toEqual(['[kiv:sync] sync scheduled in 4000 ms (force=true)']);
  });

  it('is called off by cancelScheduledCloudSync', async () => {
    scheduleCloudSync({ debounceMs: 100, force: false });
    cancelScheduledCloudSync();
    await vi.advanceTimersByTimeAsync(1000);
    expect(fakeNative.calls).toEqual([]);
  });
});
