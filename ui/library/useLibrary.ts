// The library's data: the list (loaded on mount and silently every 3000 ms),
// the error line of the last load, the debug setting (read on mount and on
// window focus), the job events (each finished job recorded as a "timing.job"
// event on its transcript) and, while debugging, the runs' activity logs.

import { useCallback, useEffect, useRef, useState } from 'react';
import type { Transcript } from '../core/commandTypes';
import * as commands from '../core/desktopCommands';
import { type ActivityLogs, clockText, jobTimingEvent, nextActivityLogs } from './libraryModel';

export const LOAD_INTERVAL_MS = 3000;

function useActivityLogs(debug: boolean, transcripts: readonly Transcript[]): ActivityLogs {
  const [logs, setLogs] = useState<ActivityLogs>({});
  const keys = useRef<Record<string, string>>({});
  useEffect(() => {
    if (!debug) {
      keys.current = {};
      setLogs((old) => (Object.keys(old).length ? {} : old));
      return;
    }
    setLogs((old) => {
      const next = nextActivityLogs(old, keys.current, transcripts, clockText());
      keys.current = next.keys;
      return next.logs;
    });
  }, [debug, transcripts]);
  return logs;
}

export function useLibrary() {
  const [transcripts, setTranscripts] = useState<Transcript[]>([]);
  const [loading, setLoading] = useState(true);
  const [error, setError] = useState<string | null>(null);
  const [debug, setDebug] = useState(false);
  const mounted = useRef(true);

  const load = useCallback(async (silent: boolean) => {
    if (!silent) setLoading(true);
    try {
      const list = await commands.getAllTranscripts();
      if (mounted.current) {
        setTranscripts(list);
        setError(null);
      }
    } catch (reason) {
      console.error('Failed to load transcripts:', reason);
      if (mounted.current) setError('Failed to load transcripts');
    }
    if (!silent && mounted.current) setLoading(false);
  }, []);

  useEffect(() => {
    mounted.current = true;
    void load(false);
    const timer = setInterval(() => void load(true), LOAD_INTERVAL_MS);
    const readDebug = () => {
      commands.getUserSettings().then(
        (settings) => mounted.current && setDebug(settings?.debugConsole === true),
        () => mounted.current && setDebug(false),
      );
    };
    readDebug();
    window.addEventListener('focus', readDebug);
    // Per effect run, so a subscription that arrives after this run's clean-up ends at once.
    let active = true;
    let stopListening: (() => void) | null = null;
    void commands
      .listenJobProgress((snapshot) => {
        if (!snapshot?.transcriptId) return;
        const event = jobTimingEvent(snapshot, Date.now());
        if (event) void commands.tryAppendTranscriptTimingEvent(snapshot.transcriptId, event);
      })
      .then((stop) => {
        if (active) stopListening = stop;
        else stop();
      });
    return () => {
      active = false;
      mounted.current = false;
      clearInterval(timer);
      window.removeEventListener('focus', readDebug);
      stopListening?.();
    };
  }, [load]);

  const activityLogs = useActivityLogs(debug, transcripts);
  return { transcripts, loading, error, setError, reload: load, debug, activityLogs };
}
