import { act, fireEvent, render, screen } from '@testing-library/react';
import { MemoryRouter } from 'react-router';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { LogProvider } from '../core/LogProvider';
import { cancelScheduledCloudSync, setCloudSyncStatus } from '../sync';
import { advance, fakeNative, useFakeClock } from '../testing';
import { AppRoutes } from './AppRoutes';

beforeEach(() => {
  useFakeClock();
  for (const channel of ['log', 'info', 'warn', 'error'] as const) vi.spyOn(console, channel).mockImplementation(() => {});
  fakeNative.handle({
    get_all_transcripts: [],
    get_user_settings: null,
    orbet_get_api_key: 'dev-key',
    get_setting: '2026-03-01T08:00:00.000Z',
    orbet_get_status: { isPlatformSuperAdmin: false },
    orbet_get_base_url: 'http://127.0.0.1:9',
    orbet_run_initial_sync: {},
    orbet_push_local_transcripts: { accepted: {}, errors: [] },
    orbet_get_sync_diagnostics: {},
    save_setting: null,
  });
});

afterEach(() => {
  cancelScheduledCloudSync();
  setCloudSyncStatus({ syncing: false, label: '', lastSummary: null });
  vi.useRealTimers();
  vi.restoreAllMocks();
});

describe('the frame across routes', () => {
  it('keeps one bar, so navigating neither restarts nor repeats the scheduled sync', async () => {
    render(
      <LogProvider>
        <MemoryRouter initialEntries={['/transcripts']}>
          <AppRoutes />
        </MemoryRouter>
      </LogProvider>,
    );
    await advance(0);
    const bar = document.querySelector('[data-app-navbar]');
    await advance(1000);
    fireEvent.click(screen.getByRole('button', { name: 'Recipes' }));
    await advance(1000);
    fireEvent.click(screen.getByRole('button', { name: 'Settings' }));
    await act(async () => {});
    expect(document.querySelector('[data-app-navbar]')).toBe(bar);
    await advance(999);
    expect(fakeNative.callsOf('orbet_run_initial_sync')).toHaveLength(0);
    await advance(1);
    expect(fakeNative.callsOf('orbet_run_initial_sync')).toHaveLength(1);
    await advance(10000);
    expect(fakeNative.callsOf('orbet_run_initial_sync')).toHaveLength(1);
    expect(fakeNative.callsOf('orbet_get_status')).toHaveLength(3);
  });
});
