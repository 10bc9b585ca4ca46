import {
  AlertTriangle, ArrowDown, ArrowUp, CheckCircle2, Clock, Filter, Loader2, MoreHorizontal, Plus, Search,
} from 'lucide-react';
import { Fragment, useCallback, useEffect, useRef, useState } from 'react';
import { useNavigate } from 'react-router';
import { copyTextToClipboard } from '../core/clipboard';
import type { Transcript } from '../core/commandTypes';
import * as commands from '../core/desktopCommands';
import { SourceFormatBadge } from '../import/SourceFormatBadge';
import { buildAudioInputForPath } from '../import/fileTypes';
import { ImportOptionsModal } from '../import/ImportOptionsModal';
import { applyChannelBoosts, type ImportAction, type ImportOptions, importRequest, startTranscription } from '../import/importFlow';
import { pickWaveformSourcePath } from '../playback/waveformSource';
import {
  aiUsageCell, BROWSER_SAMPLE_ID, channelPathsOf, jobTimingEvent, libraryCounts, nextJobPercent, readinessOf,
  readinessPercent, readinessSignature, SORT_KEYS, storedTime, type SortDirection, type SortKey, sourceAudioPath, STATUS_FILTERS,
  type TranscriptReadiness, visibleTranscripts, wordsCell,
} from './libraryModel';
import { computePipelineProgress, isTerminalStatus, pipelineChangeKey, pipelineRunSummary } from './pipelineProgress';
import { webPreviewFixtureFileName, webPreviewFixtureJson, buildWebPreviewFixture } from './webPreviewFixture';

export const LOAD_INTERVAL_MS = 3000;
export const READINESS_POLL_MS = 2500;
const SLOW_HINT_AFTER_MS = 60000;
const NOT_RETRIED = ['avi video files are not supported', 'not supported for waveform', 'no readable audio file on disk for waveform peaks'];

const clock = () => new Date().toLocaleTimeString(undefined, { hour: '2-digit', minute: '2-digit', second: '2-digit', hour12: false });

export async function checkTranscriptReadiness(record: Transcript): Promise<TranscriptReadiness> {
  let peaks = null;
  try {
    peaks = await commands.getWaveformPeaks(record.id);
  } catch {
    // No peaks (or the command is not available): the record waits for them.
  }
  return readinessOf(record, peaks);
}

export function formatPipelineActivityLine(t: Transcript, jobPercent: number | undefined): string | null {
  const progress = computePipelineProgress(t, jobPercent);
  if (!progress) return null;
  const parts = [`[${progress.phaseLetter} · ${progress.phaseTitle}]`, progress.headline];
  for (const line of [progress.encodeLine, progress.chunkLine, progress.trmLine]) if (line) parts.push(line);
  return `[${clock()}] ${t.filename}: ${parts.join(' · ')}`;
}

function StatusBadge({ t, jobPercent }: { t: Transcript; jobPercent?: number }) {
  const terminal = isTerminalStatus(t.status);
  const progress = terminal ? null : computePipelineProgress(t, jobPercent);
  const text = t.status === 'COMPLETED' ? 'Ready' : t.status === 'ERROR' ? 'Error' : progress ? progress.phaseTitle : t.status;
  const colour = t.status === 'COMPLETED' ? 'bg-green-500/20 text-green-300' : t.status === 'ERROR' ? 'bg-red-500/20 text-red-300' : 'bg-yellow-500/20 text-yellow-300';
  return (
    <span data-testid="status-badge" title={progress ? `Phase ${progress.phaseLetter} of 3 · ${progress.phaseTitle}` : undefined}
      className={`inline-flex items-center gap-1 rounded-full px-2 py-0.5 text-xs font-medium ${colour}`}>
      {progress && <Loader2 size={12} className="animate-spin" aria-hidden="true" />}
      {text}
    </span>
  );
}

export function TranscriptsList() {
  const navigate = useNavigate();
  const [search, setSearch] = useState('');
  const [sortKey, setSortKey] = useState<SortKey>('date');
  const [direction, setDirection] = useState<SortDirection>('desc');
  const [statusFilter, setStatusFilter] = useState('all');
  const [transcripts, setTranscripts] = useState<Transcript[]>([]);
  const [loading, setLoading] = useState(true);
  const [error, setError] = useState<string | null>(null);
  // Kept apart from the error line, which every successful load clears.
  const [notice, setNotice] = useState<string | null>(null);
  const [importOpen, setImportOpen] = useState(false);
  const [preparing, setPreparing] = useState<string | null>(null);
  const [readinessOpen, setReadinessOpen] = useState(false);
  const [readiness, setReadiness] = useState<TranscriptReadiness | null>(null);
  const [readinessLines, setReadinessLines] = useState<string[]>([]);
  const [slowHint, setSlowHint] = useState<string | null>(null);
  const [debug, setDebug] = useState(false);
  const [jobPercent, setJobPercent] = useState<Record<string, number>>({});
  const [activityLogs, setActivityLogs] = useState<Record<string, string[]>>({});
  const [openMenu, setOpenMenu] = useState<string | null>(null);
  const [fixtureBusy, setFixtureBusy] = useState<string | null>(null);

  const pollTimer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const pollSession = useRef(0);
  const mixMark = useRef<string | null>(null);
  const channelMark = useRef<string | null>(null);
  const startTime = useRef(0);
  const hintShown = useRef(false);
  const signature = useRef('');
  const changeKeys = useRef<Record<string, string>>({});
  const mounted = useRef(true);

  const loadTranscripts = useCallback(async (silent: boolean) => {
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
    void loadTranscripts(false);
    const timer = setInterval(() => void loadTranscripts(true), LOAD_INTERVAL_MS);
    const readDebug = () => {
      commands.getUserSettings().then(
        (settings) => mounted.current && setDebug(settings?.debugConsole === true),
        () => mounted.current && setDebug(false),
      );
    };
    readDebug();
    window.addEventListener('focus', readDebug);
    let stopListening: (() => void) | null = null;
    let unmounted = false;
    void commands.listenJobProgress((snapshot) => {
      if (!snapshot?.transcriptId) return;
      const id = snapshot.transcriptId;
      if (typeof snapshot.pct === 'number' && !Number.isNaN(snapshot.pct)) {
        setJobPercent((old) => {
          const next = nextJobPercent(old[id], snapshot.pct);
          return next === old[id] || next === undefined ? old : { ...old, [id]: next };
        });
      }
      const event = jobTimingEvent(snapshot, Date.now());
      if (event) void commands.tryAppendTranscriptTimingEvent(id, event);
    }).then((stop) => {
      if (unmounted) stop();
      else stopListening = stop;
    });
    return () => {
      unmounted = true;
      mounted.current = false;
      clearInterval(timer);
      window.removeEventListener('focus', readDebug);
      stopListening?.();
      pollSession.current += 1;
      if (pollTimer.current) clearTimeout(pollTimer.current);
    };
  }, [loadTranscripts]);

  // Pipeline activity logs, only while debugging.
  useEffect(() => {
    if (!debug) {
      changeKeys.current = {};
      setActivityLogs((old) => (Object.keys(old).length ? {} : old));
      return;
    }
    setActivityLogs((old) => {
      let next = old;
      const edit = () => (next === old ? (next = { ...old }) : next);
      for (const t of transcripts) {
        if (isTerminalStatus(t.status)) {
          if (old[t.id]) delete edit()[t.id];
          delete changeKeys.current[t.id];
          continue;
        }
        const key = pipelineChangeKey(t, jobPercent[t.id]);
        if (changeKeys.current[t.id] === key) continue;
        changeKeys.current[t.id] = key;
        const line = formatPipelineActivityLine(t, jobPercent[t.id]);
        const log = old[t.id] ?? [];
        if (line && log[log.length - 1] !== line) edit()[t.id] = [...log, line].slice(-18);
      }
      return next;
    });
    setJobPercent((old) => {
      const dropped = transcripts.filter((t) => isTerminalStatus(t.status) && t.id in old);
      if (dropped.length === 0) return old;
      const next = { ...old };
      for (const t of dropped) delete next[t.id];
      return next;
    });
  }, [debug, transcripts, jobPercent]);

  const addLine = (line: string) => setReadinessLines((old) => [...old, line].slice(-15));

  const resetReadiness = () => {
    pollSession.current += 1;
    if (pollTimer.current) clearTimeout(pollTimer.current);
    pollTimer.current = null;
    mixMark.current = null;
    channelMark.current = null;
    startTime.current = 0;
    hintShown.current = false;
    setSlowHint(null);
    setReadinessLines([]);
    signature.current = '';
  };

  const requestMissingPeaks = async (id: string, record: Transcript, r: TranscriptReadiness, force: boolean) => {
    if (force) {
      mixMark.current = null;
      channelMark.current = null;
    }
    if (r.hasText && !r.hasWaveformPeaks && mixMark.current !== id) {
      const path = pickWaveformSourcePath(record);
      if (path) {
        mixMark.current = id;
        addLine(`[${clock()}] Requesting waveform peak computation…`);
        try {
          const reply = await commands.enqueueWaveformPeaksForTranscript(id, path);
          if (reply.alreadyHasPeaks) {
            addLine(`[${clock()}] Waveform peaks already cached (${reply.bins ?? '?'} bins).`);
          } else if (!reply.scheduled) {
            const message = reply.error || 'unknown';
            if (!NOT_RETRIED.some((text) => message.toLowerCase().includes(text))) mixMark.current = null;
            addLine(`[${clock()}] Mix waveform peaks: ${message.slice(0, 200)} — open proofreader anyway or fix channel audio paths.`);
          }
        } catch (reason) {
          console.warn('[TranscriptsList] enqueueWaveformPeaksForTranscript failed', reason);
          mixMark.current = null;
        }
      }
    }
    if (r.hasText && r.isTRM && !r.hasChannelData && channelMark.current !== id) {
      try {
        const paths = channelPathsOf(record);
        if (paths.length > 0) {
          channelMark.current = id;
          addLine(`[${clock()}] Computing per-channel TRM waveform peaks (${paths.length} paths)…`);
          const label = `[kiv:waveform][fe] computeAndSaveAllChannelPeaks:${id}`;
          console.time(label);
          commands.computeAndSaveAllChannelPeaks(id, paths, 1500).then(
            () => console.timeEnd(label),
            (reason) => {
              console.timeEnd(label);
              console.warn('[TranscriptsList] computeAndSaveAllChannelPeaks failed', reason);
              channelMark.current = null;
            },
          );
        }
      } catch (reason) {
        console.warn('[TranscriptsList] computeAndSaveAllChannelPeaks scheduling failed', reason);
        channelMark.current = null;
      }
    }
  };

  const goToEditor = (id: string) => navigate(`/transcripts/${encodeURIComponent(id)}`);

  const poll = (id: string, session: number) => {
    pollTimer.current = setTimeout(async () => {
      try {
        const record = await commands.getTranscript(id);
        if (session !== pollSession.current) return;
        if (!record) return;
        const r = await checkTranscriptReadiness(record);
        if (session !== pollSession.current) return;
        if (r.ready) {
          setReadiness(r);
          setPreparing(null);
          setReadinessOpen(false);
          pollSession.current += 1;
          goToEditor(id);
          return;
        }
        if (!hintShown.current && Date.now() - startTime.current > SLOW_HINT_AFTER_MS) {
          const hint = [
            r.hasText && !r.hasWaveformPeaks ? 'Waveform peaks may be unavailable for this file format.' : '',
            r.isTRM && !r.hasChannelData ? 'Per-channel TRM peaks may be unavailable for this file format.' : '',
          ].filter(Boolean).join(' ');
          if (hint) {
            hintShown.current = true;
            setSlowHint(hint);
          }
        }
        await requestMissingPeaks(id, record, r, false);
        const sig = readinessSignature(r);
        if (sig !== signature.current) {
          signature.current = sig;
          const parts = [
            r.hasText ? 'transcript text ready' : 'waiting for transcript text',
            r.hasWaveformPeaks ? 'waveform peaks ready' : 'waveform peaks pending',
            ...(r.isTRM ? [r.hasChannelData ? 'TRM channel data ready' : 'TRM channel peaks / split paths pending'] : []),
            `job status: ${record.status}`,
          ];
          addLine(`[${clock()}] ${parts.join(' · ')}`);
        }
        if (session === pollSession.current) setReadiness(r);
      } catch {
        // A failing poll only schedules the next one.
      }
      if (session === pollSession.current) poll(id, session);
    }, READINESS_POLL_MS);
  };

  const openTranscriptWhenReady = async (listed: Transcript) => {
    setPreparing(listed.id);
    resetReadiness();
    try {
      const record = (await commands.getTranscript(listed.id)) ?? listed;
      if (!record) {
        setError('Transcript not found');
        setPreparing(null);
        return;
      }
      const r = await checkTranscriptReadiness(record);
      if (r.ready || r.allowOpenDespiteError) {
        setPreparing(null);
        setReadinessOpen(false);
        goToEditor(record.id);
        return;
      }
      setReadiness(r);
      setReadinessOpen(true);
      startTime.current = Date.now();
      setSlowHint(null);
      setReadinessLines([
        r.isTRM
          ? `[${clock()}] “${record.filename}”: waiting for text, waveform, and TRM per-channel data…`
          : `[${clock()}] “${record.filename}”: waiting for text and waveform…`,
      ]);
      signature.current = readinessSignature(r);
      void requestMissingPeaks(record.id, record, r, false);
      poll(record.id, pollSession.current);
    } catch (reason) {
      console.error('Failed to open transcript for proofreading:', reason);
      setError('Failed to open transcript for proofreading');
      setPreparing(null);
      resetReadiness();
    }
  };

  const closeReadiness = () => {
    setReadinessOpen(false);
    resetReadiness();
    setPreparing(null);
  };

  const openAnyway = () => {
    const shown = readiness;
    closeReadiness();
    if (!shown) return;
    const id = shown.transcript.id;
    goToEditor(id);
    void (async () => {
      const record = (await commands.getTranscript(id)) ?? shown.transcript;
      const r = await checkTranscriptReadiness(record);
      await requestMissingPeaks(id, record, r, true);
    })().catch((reason) => console.warn('[TranscriptsList] open anyway: background peak jobs failed', reason));
  };

  const retryPeaks = () => {
    mixMark.current = null;
    channelMark.current = null;
    hintShown.current = false;
    setSlowHint(null);
    startTime.current = Date.now();
  };

  const handleImportChoice = async (action: ImportAction, options: ImportOptions) => {
    setImportOpen(false);
    const copy = options.copySourceAudioToLibrary === true;
    try {
      let paths = await commands.selectFiles();
      if (!paths || paths.length === 0) return;
      paths = await applyChannelBoosts(paths, options.channelBoosts, () =>
        setError('Failed to apply channel volume boosts. Proceeding with original audio.'),
      );
      const inputs = paths.map(buildAudioInputForPath);
      await commands.waitForPaint();
      if (action === 'audio-only') {
        await commands.processAudioFiles(importRequest(paths, copy));
        await loadTranscripts(true);
        return;
      }
      const id = await commands.processAudioFiles(importRequest(paths, copy, true));
      await startTranscription(id, inputs, setNotice);
      void loadTranscripts(true);
    } catch (reason) {
      // The import's own failures end it without a message; the chooser's
      // refusal (no dialogs in the browser bridge) is shown, as nothing else would happen.
      console.error('[TranscriptsList] import failed:', reason);
      if (typeof reason === 'string' && reason.includes('not available')) setNotice(reason);
    }
  };

  const exportFixture = async (t: Transcript) => {
    setFixtureBusy(t.id);
    try {
      const record = await commands.getTranscript(t.id);
      if (!record) {
        setError('Could not load transcript for export');
        return;
      }
      const [peaks, chunks] = await Promise.all([
        commands.getWaveformPeaks(t.id).catch(() => null),
        commands.getAudioChunks(t.id).catch(() => []),
      ]);
      const blob = new Blob([webPreviewFixtureJson(buildWebPreviewFixture(record, peaks, chunks))], { type: 'application/json' });
      const url = URL.createObjectURL(blob);
      const link = document.createElement('a');
      link.href = url;
      link.download = webPreviewFixtureFileName(t.id);
      link.click();
      setTimeout(() => URL.revokeObjectURL(url), 0);
    } catch (reason) {
      console.error('Export web preview fixture failed', reason);
      setError('Export web preview fixture failed');
    } finally {
      setFixtureBusy(null);
      setOpenMenu(null);
    }
  };

  const shown = visibleTranscripts(transcripts, search, statusFilter, sortKey, direction);
  const counts = libraryCounts(transcripts);

  if (loading && transcripts.length === 0) {
    return (
      <div className="flex min-h-[50vh] flex-col items-center justify-center gap-3 text-zinc-400">
        <Loader2 className="animate-spin" size={28} />
        <p>Loading transcripts...</p>
      </div>
    );
  }

  const menuItem = 'block w-full px-3 py-1.5 text-left text-sm hover:bg-zinc-800 disabled:opacity-50';

  return (
    <div className="mx-auto max-w-7xl px-4 py-6 text-zinc-100">
      <header className="mb-5 flex flex-wrap items-start justify-between gap-4">
        <div>
          <h1 className="text-2xl font-semibold">Transcripts</h1>
          <p className="text-sm text-zinc-400">Manage and process your audio transcripts</p>
          {error && <p role="alert" className="mt-1 text-sm text-red-400">{error}</p>}
          {notice && (
            <p role="status" className="mt-1 flex items-center gap-2 text-sm text-amber-300">
              {notice}
              <button type="button" className="text-xs text-zinc-400 underline" onClick={() => setNotice(null)}>Dismiss</button>
            </p>
          )}
        </div>
        <div className="flex flex-wrap items-center gap-3">
          <div className="flex items-center gap-3 text-sm" data-testid="library-counters">
            {[
              ['Total', counts.total, 'bg-zinc-400'],
              ['Done', counts.done, 'bg-green-500'],
              ['Working', counts.working, 'bg-yellow-500 animate-pulse'],
              ['Errors', counts.errors, 'bg-red-500'],
            ].map(([label, value, dot]) => (
              <span key={label as string} className="flex items-center gap-1.5" data-testid={`counter-${String(label).toLowerCase()}`}>
                <span className={`h-2 w-2 rounded-full ${dot}`} />
                <span className="font-semibold">{value}</span>
                <span className="text-zinc-400">{label}</span>
              </span>
            ))}
          </div>
          <button type="button" onClick={() => setImportOpen(true)} className="flex items-center gap-1 rounded-md bg-blue-600 px-3 py-1.5 text-sm font-medium hover:bg-blue-500">
            <Plus size={16} /> Upload Files
          </button>
          <button type="button" onClick={() => navigate('/recipes')} className="rounded-md border border-zinc-700 px-3 py-1.5 text-sm hover:bg-zinc-800">Manage recipes</button>
          <button type="button" onClick={() => goToEditor(BROWSER_SAMPLE_ID)} title="Embedded five-second demo with four-channel peaks; needs no database"
            className="rounded-md border border-zinc-700 px-3 py-1.5 text-sm hover:bg-zinc-800">Proofreader sample</button>
        </div>
      </header>

      <div className="mb-4 flex flex-wrap items-center gap-3">
        <label className="flex flex-1 items-center gap-2 rounded-md border border-zinc-700 bg-zinc-900 px-2">
          <Search size={16} className="text-zinc-500" aria-hidden="true" />
          <input type="search" value={search} onChange={(e) => setSearch(e.target.value)} placeholder="Search transcripts..." aria-label="Search transcripts"
            className="w-full bg-transparent py-1.5 text-sm outline-none" />
        </label>
        <label className="flex items-center gap-1 text-sm">
          <Filter size={16} className="text-zinc-500" aria-hidden="true" />
          <select aria-label="Status filter" value={statusFilter} onChange={(e) => setStatusFilter(e.target.value)} className="rounded-md border border-zinc-700 bg-zinc-900 px-2 py-1.5">
            {STATUS_FILTERS.map((option) => <option key={option.value} value={option.value}>{option.label}</option>)}
          </select>
        </label>
        <select aria-label="Sort by" value={sortKey} onChange={(e) => setSortKey(e.target.value as SortKey)} className="rounded-md border border-zinc-700 bg-zinc-900 px-2 py-1.5 text-sm">
          {SORT_KEYS.map((option) => <option key={option.value} value={option.value}>{option.label}</option>)}
        </select>
        <button type="button" aria-label={direction === 'asc' ? 'Ascending' : 'Descending'} onClick={() => setDirection(direction === 'asc' ? 'desc' : 'asc')}
          className="flex h-8 w-8 items-center justify-center rounded-md border border-zinc-700 hover:bg-zinc-800">
          {direction === 'asc' ? <ArrowUp size={16} /> : <ArrowDown size={16} />}
        </button>
      </div>

      {shown.length === 0 ? (
        <div className="py-16 text-center">
          {search !== '' || statusFilter !== 'all' ? (
            <><p className="text-lg">No transcripts match your filters</p><p className="text-sm text-zinc-400">Try adjusting your search or filters</p></>
          ) : (
            <><p className="text-lg">No transcripts yet</p><p className="text-sm text-zinc-400">Upload your first audio file to get started</p></>
          )}
        </div>
      ) : (
        <table className="w-full text-left text-sm">
          <thead className="border-b border-zinc-800 text-xs uppercase text-zinc-400">
            <tr>
              <th className="py-2">Filename</th><th>Source audio</th><th>Created</th><th>Status</th><th>Words</th>
              <th title="Tracked ASR/LLM usage (when reported by steps)">AI (USD / tok)</th><th>Actions</th>
            </tr>
          </thead>
          <tbody>
            {shown.map((t) => {
              const summary = pipelineRunSummary(t);
              const progress = debug && !isTerminalStatus(t.status) ? computePipelineProgress(t, jobPercent[t.id]) : null;
              const log = activityLogs[t.id] ?? [];
              const text = t.llmScrubbed || t.renderedText || t.fullText || '';
              return (
                <Fragment key={t.id}>
                  <tr data-testid="transcript-row" data-id={t.id} className="border-b border-zinc-900">
                    <td className="py-2 pr-2">
                      <button type="button" className="text-left font-medium hover:underline" onClick={() => void openTranscriptWhenReady(t)}>{t.filename}</button>
                      {summary && <div className="text-xs text-zinc-500">{summary}</div>}
                    </td>
                    <td><SourceFormatBadge filepath={sourceAudioPath(t)} size="sm" /></td>
                    <td className="text-zinc-400">{Number.isNaN(storedTime(t.createdAt)) ? t.createdAt : new Date(storedTime(t.createdAt)).toLocaleString()}</td>
                    <td><StatusBadge t={t} jobPercent={jobPercent[t.id]} /></td>
                    <td data-testid="words-cell">{wordsCell(t)}</td>
                    <td title="Tracked ASR/LLM usage (when reported by steps)">{aiUsageCell(t as Transcript & Record<string, unknown>)}</td>
                    <td className="relative whitespace-nowrap">
                      <button type="button" disabled={preparing === t.id} onClick={() => void openTranscriptWhenReady(t)}
                        className="mr-2 rounded-md bg-zinc-800 px-2 py-1 text-xs hover:bg-zinc-700 disabled:opacity-60">
                        {preparing === t.id ? 'Preparing…' : 'Open'}
                      </button>
                      <button type="button" aria-label="More" aria-expanded={openMenu === t.id} onClick={() => setOpenMenu(openMenu === t.id ? null : t.id)}
                        className="rounded-md px-1 py-1 hover:bg-zinc-800"><MoreHorizontal size={16} /></button>
                      {openMenu === t.id && (
                        <div role="menu" className="absolute right-0 z-20 mt-1 w-56 rounded-md border border-zinc-700 bg-zinc-900 py-1 shadow-lg">
                          <button role="menuitem" type="button" className={menuItem} onClick={() => {
                            setOpenMenu(null);
                            copyTextToClipboard(t.id).catch((reason) => {
                              console.error('Copy transcript id failed', reason);
                              setError('Could not copy transcript ID to the clipboard');
                            });
                          }}>Copy transcript ID</button>
                          <button role="menuitem" type="button" className={menuItem} onClick={() => {
                            setOpenMenu(null);
                            copyTextToClipboard(text).catch(() => {});
                          }}>Copy text</button>
                          <button role="menuitem" type="button" className={menuItem} disabled={fixtureBusy === t.id} onClick={() => void exportFixture(t)}>
                            {fixtureBusy === t.id ? <span className="flex items-center gap-1"><Loader2 size={12} className="animate-spin" />Exporting fixture…</span> : 'Export web preview fixture…'}
                          </button>
                          <button role="menuitem" type="button" className={menuItem} onClick={() => {
                            setOpenMenu(null);
                            console.log('Export transcript:', t.filename);
                          }}>Export…</button>
                          <button role="menuitem" type="button" className={`${menuItem} text-red-400`} onClick={() => {
                            setOpenMenu(null);
                            commands.deleteTranscript(t.id).then(() => loadTranscripts(true), (reason) => {
                              console.error('Failed to delete transcript:', reason);
                              setError('Failed to delete transcript');
                            });
                          }}>Delete</button>
                        </div>
                      )}
                    </td>
                  </tr>
                  {progress && (
                    <tr data-testid="pipeline-debug-row" className="border-b border-zinc-900 bg-zinc-950">
                      <td colSpan={7} className="px-2 py-2 text-xs">
                        <div className="text-zinc-500">Pipeline debug</div>
                        <div className="flex justify-between"><span>{progress.headline}</span><span>{progress.percent}%</span></div>
                        <div className="my-1 h-1 rounded bg-zinc-800">
                          <div className="h-1 rounded bg-blue-500 transition-[width] duration-500" style={{ width: `${progress.percent}%` }} />
                        </div>
                        {progress.encodeLine && <div className="text-amber-300">{progress.encodeLine}</div>}
                        {progress.trmLine && <div className="text-cyan-300">{progress.trmLine}</div>}
                        {progress.chunkLine && <div className="text-zinc-400">{progress.chunkLine}</div>}
                        {log.length > 0 && (
                          <div aria-label="Pipeline activity log" className="mt-1 max-h-32 overflow-y-auto rounded bg-black/40 p-1 font-mono text-[11px]">
                            {log.map((line, i) => <div key={i}>{line}</div>)}
                          </div>
                        )}
                      </td>
                    </tr>
                  )}
                </Fragment>
              );
            })}
          </tbody>
        </table>
      )}

      <ImportOptionsModal isOpen={importOpen} onClose={() => setImportOpen(false)} onSelect={(action, options) => void handleImportChoice(action, options)} />

      {readinessOpen && readiness && (
        <div className="fixed inset-0 z-[150] flex items-center justify-center bg-black/60" onClick={(e) => e.target === e.currentTarget && closeReadiness()}>
          <div role="dialog" aria-modal="true" aria-labelledby="readiness-title" className="w-[480px] max-w-[95vw] rounded-xl border border-zinc-700 bg-zinc-900 p-5">
            <div className="mb-2 flex items-center gap-2">
              <Loader2 className="animate-spin text-blue-300" size={18} />
              <div className="min-w-0">
                <h2 id="readiness-title" className="font-semibold">Preparing transcript for proofreading…</h2>
                <p className="truncate text-xs text-zinc-400" title={readiness.transcript.filename}>{readiness.transcript.filename}</p>
              </div>
            </div>
            <p className="mb-3 text-sm text-zinc-300">
              {'We are making sure the base text, waveform, and' + (readiness.isTRM ? ' per-channel TRM data ' : ' audio waveform ') + 'are ready before opening the proofreader.'}
            </p>
            <ul className="mb-3 space-y-1 text-sm">
              {[
                ['Transcript text', readiness.hasText],
                ['Waveform peaks', readiness.hasWaveformPeaks],
                ...(readiness.isTRM ? [['Per‑channel TRM splits & peaks', readiness.hasChannelData] as const] : []),
              ].map(([label, present]) => (
                <li key={label as string} className="flex items-center gap-2" data-present={present ? 'true' : 'false'}>
                  {present ? <CheckCircle2 size={16} className="text-green-400" aria-label="present" /> : <Clock size={16} className="text-yellow-400" aria-label="missing" />}
                  {label}
                </li>
              ))}
            </ul>
            <div className="mb-3">
              <div className="flex justify-between text-xs"><span>Overall readiness</span><span>{readinessPercent(readiness)}%</span></div>
              <div className="h-1.5 rounded bg-zinc-800"><div className="h-1.5 rounded bg-green-500" style={{ width: `${readinessPercent(readiness)}%` }} /></div>
            </div>
            {readinessLines.length > 0 && (
              <div className="mb-3">
                <div className="text-xs text-zinc-500">Activity (this screen)</div>
                <div className="max-h-32 overflow-y-auto rounded bg-black/40 p-1 font-mono text-[11px]" data-testid="readiness-lines">
                  {readinessLines.map((line, i) => <div key={i}>{line}</div>)}
                </div>
              </div>
            )}
            <p className="mb-4 flex items-start gap-2 text-xs text-amber-200">
              <AlertTriangle size={14} className="mt-0.5 shrink-0" />
              {slowHint ? `${slowHint} Open anyway to read/edit text.` : 'Preparing usually finishes automatically. If it stays here, use "Open anyway" — the proofreader can build waveforms on open.'}
            </p>
            <div className="flex justify-end gap-2">
              <button type="button" onClick={closeReadiness} className="rounded-md border border-zinc-700 px-3 py-1.5 text-sm">Cancel</button>
              {(!readiness.hasWaveformPeaks || (readiness.isTRM && !readiness.hasChannelData)) && (
                <button type="button" onClick={retryPeaks} className="rounded-md border border-zinc-700 px-3 py-1.5 text-sm">Retry peaks</button>
              )}
              <button type="button" onClick={openAnyway} className="rounded-md bg-blue-600 px-3 py-1.5 text-sm font-medium">Open anyway</button>
            </div>
          </div>
        </div>
      )}
    </div>
  );
}
