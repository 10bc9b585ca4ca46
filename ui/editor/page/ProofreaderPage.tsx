// The page of /transcripts/:id: one transcript proofread against its audio.
// It is mounted afresh for each transcript, so nothing of a previous one
// survives, and the work it started checks `alive` before writing state.

import { useCallback, useEffect, useMemo, useRef, useState } from 'react';
import { Link, useParams } from 'react-router';
import { PageError, PageLoading } from '../../components';
import type { Transcript } from '../../core/commandTypes';
import { getTranscript, updateTranscriptReviewMetadata } from '../../core/desktopCommands';
import { resetToolsPanel, setToolsPanel } from '../../core/pageStores';
import { useStore } from '../../core/pageStore';
import { readChannelPeaks, readLastStepResult } from '../../core/records';
import {
  type Checkpoint,
  checkpointsJson,
  detectRecordingTimeFromFileName,
  distributeLinesOverSpan,
  type EditorWord,
  formatClockOrOffset,
  insertCheckpoint,
  isBrowserSampleId,
  newCheckpointId,
  readCheckpoints,
  withoutFileScheme as stripFilePrefix,
  wordsInTimeRange,
} from '../../transcript';
import {
  AudioSyncProvider,
  type ChannelConfigEntry,
  type CompositeWaveformDebugSnapshot,
  filePathToUrl,
  type FirstWords,
  MixChunkSourceSwitch,
  readStoredChannelConfig,
  RecordingTimeBanner,
  ReviewInsightsDrawer,
  type ScreenPoint,
  SelectionPreviewDialog,
  StickyProofreaderBar,
  type TimeRange,
  useAudioSyncSelector,
  useAudioSyncStore,
} from '../../playback';
import { appendAdHocStep, transcribeTimeRange } from '../../recipes';
import { adminModeStore } from '../../sync';
import {
  acceptAlternative,
  ALT_TOAST_MS,
  altToastText,
  type AltTranscription,
  confirmRange,
  largestDuration,
  LOADING_TEXT,
  NOT_FOUND_TEXT,
  NOTES_SAVE_DELAY_MS,
  normalizeRange,
  pageChannelFiles,
  randomId,
  readAlternatives,
  readSessionNotes,
  readSwitch,
  recordOvertalkRegions,
  recordVolumeSeries,
  removeProofRange,
  RESUME_PRE_ROLL_SEC,
  runFailureText,
  type SaveStatus,
  saveStatusLine,
  SEEK_PRE_ROLL_SEC,
  sessionNotesJson,
  STORAGE_KEYS,
  isFinalStatus,
  writeSwitch,
} from './proofreaderModel';
import { ChannelBoostBox } from '../channels/ChannelBoostBox';
import { ChannelNamingGate } from '../channels/ChannelNamingGate';
import { CommandPalette } from '../commands/CommandPalette';
import { LaserPointer } from '../commands/LaserPointer';
import { matterIntelCommands, MatterIntelProvider, type MatterIntelOperations } from '../tools/MatterIntelProvider';
import { MatterPanel } from '../tools/MatterPanel';
import { ParagraphActionsPanel } from '../channels/ParagraphActionsPanel';
import { ProofreaderHotkeys, usePaletteShortcut } from '../commands/ProofreaderHotkeys';
import { commitFocusedSegment } from '../surface/ProofreadSegment';
import { SelectionContextMenu } from '../commands/SelectionContextMenu';
import { SuggestedSpeakerSplit } from '../channels/SuggestedSpeakerSplit';
import { useChannelOperations } from '../channels/useChannelOperations';
import { usePlayheadChannelHint, useSmartAudioChannels } from '../channels/useSmartAudioChannels';
import { useSpeakerOperations } from '../channels/useSpeakerOperations';
import { VolumeChangePrompt, VolumeSavedHint } from '../channels/VolumePrompts';
import { type ProofreaderActions, ProofreaderActionsContext } from '../commands/proofreaderActions';
import { ProofreaderToolsPanel } from '../tools/ProofreaderToolsPanel';
import type { ToolsTab } from '../tools/toolsTabs';
import { wordsFromRawJson } from '../document/proofreaderWords';
import { formatAsQa } from '../tools/qaFormat';
import { createWordDocument, type UndoPolicy, type WordDocumentState, wordSaveQueue } from '../document';
import { templateText } from '../commands/proofreaderExports';
import { UnifiedTranscript } from '../surface/UnifiedTranscript';
import { useProofreaderHeader } from './useProofreaderHeader';
import { useProofreaderRecord } from './useProofreaderRecord';

const NO_SELECTIONS: never[] = [];
/** `MediaError.MEDIA_ERR_ABORTED`: the load was stopped on purpose, nothing is missing. */
const MEDIA_ERR_ABORTED = 1;

export function ProofreaderPage() {
  const { id = '' } = useParams();
  return <ProofreaderView key={id} transcriptId={id} />;
}

function ProofreaderView({ transcriptId }: { transcriptId: string }) {
  const media = useProofreaderRecord(transcriptId);
  const { record, loading, error, setRecord, alive } = media;
  // The matter panel's re-read also becomes the page's record.
  const matterOperations = useMemo<MatterIntelOperations>(
    () => ({
      ...matterIntelCommands,
      reloadTranscript: async (id) => {
        const fresh = await getTranscript(id);
        if (fresh && alive.current) setRecord(fresh);
        return fresh;
      },
    }),
    [setRecord, alive],
  );

  // While no record is loaded the navigation bar offers no tools; on leaving, neither store keeps the page's values.
  useEffect(() => {
    if (!record) resetToolsPanel();
  }, [record]);
  useEffect(() => () => resetToolsPanel(), []);

  if (loading) {
    return <PageLoading text={LOADING_TEXT} />;
  }
  if (error || !record) {
    return <PageError text={error ?? NOT_FOUND_TEXT} backTo="/transcripts" backLabel="Back to Transcripts" />;
  }
  // A run that failed before it wrote any words has nothing to proofread: the page says why.
  const failure = runFailureText(record);
  if (failure !== null && wordsFromRawJson(record.rawJson).length === 0) {
    return <PageError text={failure} backTo="/transcripts" backLabel="Back to Transcripts" />;
  }
  return (
    <MatterIntelProvider transcript={record} operations={matterOperations}>
      <AudioSyncProvider>
        <ProofreaderBody transcriptId={transcriptId} record={record} media={media} />
      </AudioSyncProvider>
    </MatterIntelProvider>
  );
}

type Media = ReturnType<typeof useProofreaderRecord>;

interface ToastState {
  alt: AltTranscription;
}

function ProofreaderBody({ transcriptId, record, media }: { transcriptId: string; record: Transcript; media: Media }) {
  // The store, not its values: the page must not re-render with every position change while playing.
  const syncStore = useAudioSyncStore();
  const sample = isBrowserSampleId(transcriptId);
  const { alive } = media;
  const queue = useMemo(() => wordSaveQueue(transcriptId), [transcriptId]);

  // ---- Words, the rebuild rule and saving ----
  // The list lives in a document outside the tree (its history with it); the page reads it as a store.
  const [doc] = useState(() => createWordDocument(sample ? null : queue));
  const words = useStore(doc, selectWords);
  // Work that runs outside rendering (a timer, a reply) reads the document's latest list.
  const wordsRef = useMemo(() => ({ get current() { return doc.words(); } }), [doc]);
  const [saveStatus, setSaveStatus] = useState<SaveStatus>({ kind: 'idle' });
  const audioRef = useRef<HTMLAudioElement | null>(null);
  const [audioElement, setAudioElement] = useState<HTMLAudioElement | null>(null);
  const resumePoint = useRef<number | null>(null);
  const [mixIndex, setMixIndex] = useState(0);
  const mixChunks = media.chunkMap.mixChunks;
  const chunkStart = mixChunks.length > 0 ? (mixChunks[mixIndex]?.globalStartSec ?? 0) : 0;
  const chunkStartRef = useRef(chunkStart);
  chunkStartRef.current = chunkStart;

  // Shown ahead of the store of the same list that follows it (channel relabels and renames).
  const showWords = useCallback((next: EditorWord[]) => doc.replace(next, { undo: 'skip' }), [doc]);

  const rawJson = record.rawJson ?? '';
  const recordDuration = record.duration;
  useEffect(() => {
    doc.load(rawJson, recordDuration);
  }, [doc, rawJson, recordDuration]);

  const setLocalWords = useCallback((next: EditorWord[]) => doc.replace(next, { undo: 'skip', pending: true }), [doc]);

  // A save stops the audio (unless told otherwise) so playback resumes where the edit was made, and reports its outcome.
  const trackSave = useCallback(
    (save: () => Promise<void>, options: { pause?: boolean } = {}) => {
      setSaveStatus({ kind: 'saving' });
      const audio = audioRef.current;
      if (audio && options.pause !== false) {
        resumePoint.current = audio.currentTime + chunkStartRef.current;
        audio.pause();
      }
      const stored = save();
      if (sample) {
        setSaveStatus({ kind: 'saved', at: new Date() });
        return Promise.resolve();
      }
      return stored.then(
        () => {
          if (alive.current) setSaveStatus({ kind: 'saved', at: new Date() });
        },
        (reason: unknown) => {
          console.error('Failed to save words', reason);
          if (alive.current) setSaveStatus({ kind: 'error' });
        },
      );
    },
    [alive, sample],
  );

  const saveWords = useCallback(
    (next: readonly EditorWord[], options: { pause?: boolean; undo?: UndoPolicy } = {}) =>
      trackSave(() => doc.save(next, { undo: options.undo ?? 'record', recordDuration }), options),
    [doc, trackSave, recordDuration],
  );

  // Channels reassigned while listening are saved without stopping the audio, and are no step of the history.
  const saveWhilePlaying = useCallback((next: EditorWord[]) => saveWords(next, { pause: false, undo: 'skip' }), [saveWords]);
  const saveList = useCallback((next: EditorWord[]) => saveWords(next), [saveWords]);
  // Renames and channel relabels are stored as they are, in order with every other save;
  // the automatic channel names are no step of the proofreader's to undo.
  const storeDirect = useCallback(
    (next: EditorWord[], options?: { automatic: boolean }) => doc.store(next, { undo: options?.automatic ? 'skip' : 'record' }),
    [doc],
  );

  // The list's own undo and redo. A segment being typed in commits first, so its
  // edit is the latest step, and a focused segment follows the list it leaves for.
  const stepHistory = useCallback(
    (direction: 'undo' | 'redo') => {
      commitFocusedSegment();
      if (!doc.get()[direction === 'undo' ? 'canUndo' : 'canRedo']) return;
      void trackSave(() => (direction === 'undo' ? doc.undo() : doc.redo()) ?? Promise.resolve());
    },
    [doc, trackSave],
  );
  const undoWords = useCallback(() => stepHistory('undo'), [stepHistory]);
  const redoWords = useCallback(() => stepHistory('redo'), [stepHistory]);
  const canUndo = useStore(doc, selectCanUndo);
  const canRedo = useStore(doc, selectCanRedo);

  // Confirmations of the listen trail and removed proof change the list without a save: they go out when the page closes.
  const flushUnsaved = useCallback(() => doc.flush(), [doc]);
  // Leaving the page (another route, a reload, the window closing): the segment being typed in
  // commits without waiting for its timer, and its save starts before the page goes.
  useEffect(() => {
    const leave = () => {
      commitFocusedSegment();
      flushUnsaved();
    };
    window.addEventListener('beforeunload', leave);
    window.addEventListener('pagehide', leave);
    return () => {
      window.removeEventListener('beforeunload', leave);
      window.removeEventListener('pagehide', leave);
      leave();
    };
  }, [flushUnsaved]);

  // Before an export reads: the segment being typed in commits (its save joins the
  // queue), the unsaved confirmations go out, and every save in flight lands.
  const settleEdits = useCallback(async () => {
    commitFocusedSegment();
    flushUnsaved();
    await doc.idle();
  }, [flushUnsaved, doc]);

  const onBeforePlay = useCallback(() => {
    const point = resumePoint.current;
    resumePoint.current = null;
    return point === null ? null : Math.max(0, point - RESUME_PRE_ROLL_SEC);
  }, []);

  // ---- The audio element ----
  const onAudioRef = useCallback((element: HTMLAudioElement | null) => {
    audioRef.current = element;
    setAudioElement(element);
  }, []);
  // A missing or unreadable file fails in the element, not when its address is made.
  const { audioFailed } = media;
  useEffect(() => {
    if (!audioElement) return;
    const onError = () => {
      const failed = audioElement.error;
      if (failed?.code === MEDIA_ERR_ABORTED) return;
      console.warn('[kiv:fe] audio element failed to load', failed?.code, failed?.message);
      audioFailed();
    };
    audioElement.addEventListener('error', onError);
    return () => audioElement.removeEventListener('error', onError);
  }, [audioElement, audioFailed]);
  // After a retry a failed element loads again, so a file still missing says so again.
  const [audioRetries, setAudioRetries] = useState(0);
  const retryAudio = useCallback(() => {
    void media.retryAudio().then(() => alive.current && setAudioRetries((count) => count + 1));
  }, [media.retryAudio, alive]);
  useEffect(() => {
    const element = audioRef.current;
    if (audioRetries > 0 && element?.error) element.load();
  }, [audioRetries]);

  // ---- Review metadata ----
  const [checkpoints, setCheckpoints] = useState<Checkpoint[]>(() => readCheckpoints(record.checkpointsJson));
  const checkpointsRef = useRef(checkpoints);
  const [scheduledStartAt, setScheduledStartAt] = useState<string | null>(record.scheduledStartAt ?? null);
  const [notes, setNotes] = useState(() => readSessionNotes(record));
  const [alternatives, setAlternatives] = useState<AltTranscription[]>(() => readAlternatives(record.selectionHistoryJson));
  const alternativesRef = useRef(alternatives);
  const [playbackRate, setPlaybackRate] = useState(1);

  const storeCheckpoints = useCallback(
    (list: Checkpoint[]) => {
      const sorted = [...list].sort((a, b) => a.time - b.time);
      checkpointsRef.current = sorted;
      setCheckpoints(sorted);
      if (sample) return;
      updateTranscriptReviewMetadata(transcriptId, { checkpointsJson: checkpointsJson(sorted) }).catch((reason: unknown) =>
        console.error('Failed to persist checkpoints', reason),
      );
    },
    [transcriptId, sample],
  );
  const addCheckpoint = useCallback(
    (time: number, note?: string) => {
      const checkpoint: Checkpoint = note === undefined ? { id: newCheckpointId(), time } : { id: newCheckpointId(), time, note };
      storeCheckpoints(insertCheckpoint(checkpointsRef.current, checkpoint));
    },
    [storeCheckpoints],
  );
  const storeStart = useCallback(
    (iso: string | null) => {
      setScheduledStartAt(iso);
      if (sample) return;
      updateTranscriptReviewMetadata(transcriptId, { scheduledStartAt: iso }).catch((reason: unknown) =>
        console.error('Failed to persist scheduledStartAt', reason),
      );
    },
    [transcriptId, sample],
  );
  // The notes go out 800 ms after the last change, and once after the record is read.
  useEffect(() => {
    if (sample) return;
    const timer = setTimeout(() => {
      updateTranscriptReviewMetadata(transcriptId, { notesJson: sessionNotesJson(notes) }).catch(() => {});
    }, NOTES_SAVE_DELAY_MS);
    return () => clearTimeout(timer);
  }, [notes, transcriptId, sample]);

  const storeAlternatives = useCallback(
    (list: AltTranscription[]) => {
      alternativesRef.current = list;
      setAlternatives(list);
      if (sample) return;
      updateTranscriptReviewMetadata(transcriptId, { selectionHistoryJson: JSON.stringify(list) }).catch(() => {});
    },
    [transcriptId, sample],
  );

  // ---- Channels ----
  const channelFiles = useMemo(() => pageChannelFiles(record), [record]);
  const channelPaths = channelFiles.channelPaths ?? [];
  const initialChannelConfig = useMemo(() => readStoredChannelConfig(record.channelConfig), [record.channelConfig]);
  const [channelConfig, setChannelConfig] = useState<ChannelConfigEntry[]>([]);
  const [promptRetranscribe, setPromptRetranscribe] = useState(true);
  const channels = useChannelOperations({
    transcriptId: sample ? null : transcriptId,
    channelFiles,
    words,
    setWords: showWords,
    save: saveList,
    store: storeDirect,
    channelConfig,
    setChannelConfig,
    promptAfterVolumeSave: promptRetranscribe,
  });
  const speakers = useSpeakerOperations({ words, channelConfig, save: saveList });
  const [smartAudio] = useState(() => readSwitch(STORAGE_KEYS.smartChannels, false));
  const smart = useSmartAudioChannels({ enabled: smartAudio, channelConfig, words, save: saveWhilePlaying });
  const channelOptions = useMemo(
    () => channelConfig.map((entry) => ({ index: entry.index, label: entry.label || `Channel ${entry.index + 1}` })),
    [channelConfig],
  );
  const enabledChannelIndices = useMemo(
    () => (channelConfig.length === 0 || channelConfig.every((entry) => entry.enabled) ? null : channelConfig.filter((entry) => entry.enabled).map((entry) => entry.index)),
    [channelConfig],
  );
  const firstWordsByChannel = useMemo(() => {
    const byChannel: Record<string, FirstWords> = {};
    const lists = new Map<number, EditorWord[]>();
    for (const word of words) {
      if (typeof word.channel !== 'number') continue;
      const list = lists.get(word.channel) ?? [];
      if (list.length < 8) list.push(word);
      lists.set(word.channel, list);
    }
    for (const [channel, list] of lists) byChannel[String(channel)] = { start: list[0].start, text: list.map((word) => word.word).join(' ') };
    return byChannel;
  }, [words]);

  // ---- Durations and formatting ----
  const channelPeaks = record.channelPeaksJson ?? null;
  const lastWordEnd = words.length > 0 ? words[words.length - 1].end : undefined;
  const channelPeakDurations = Object.values(readChannelPeaks(channelPeaks) ?? {}).map((peak) => peak?.duration);
  const duration = largestDuration(media.chunkMap.totalDurationSec, record.duration, media.mixPeaks?.duration, ...channelPeakDurations, lastWordEnd);
  const editorHintDuration = lastWordEnd && lastWordEnd > 0 ? lastWordEnd : record.duration && record.duration > 0 ? record.duration : 1;
  // The recipe's analysis spans the recording: its levels and regions, and the span they are read over.
  const volumeSeries = useMemo(() => recordVolumeSeries(record), [record]);
  const overtalkRegions = useMemo(() => recordOvertalkRegions(record), [record]);
  const volumeHintDuration = duration ?? editorHintDuration;
  const startMs = scheduledStartAt ? Date.parse(scheduledStartAt) : Number.NaN;
  const audioTimeToLocalTime = useCallback(
    (seconds: number) => (Number.isFinite(startMs) ? formatClockOrOffset(seconds, startMs) : formatClockOrOffset(seconds)),
    [startMs],
  );

  // ---- Alternatives ----
  const [toast, setToast] = useState<ToastState | null>(null);
  useEffect(() => {
    if (!toast) return;
    const timer = setTimeout(() => setToast(null), ALT_TOAST_MS);
    return () => clearTimeout(timer);
  }, [toast]);

  const retranscribe = useCallback(
    async (bounds: TimeRange, channelIndex: number | null) => {
      const range = normalizeRange(bounds.start, bounds.end);
      const source =
        channelIndex === null
          ? (channelFiles.allMixPath ?? record.fileUrl)
          : (channelPaths[channelIndex] ?? channelFiles.allMixPath ?? record.fileUrl);
      if (!source) return;
      try {
        const found = await transcribeTimeRange(stripFilePrefix(source), range.start, range.end);
        if (!alive.current || found.length === 0) return;
        const label = channelIndex === null ? undefined : channelConfig.find((entry) => entry.index === channelIndex)?.label;
        const newWords: EditorWord[] = found.map((word) =>
          channelIndex === null ? { ...word } : { ...word, channel: channelIndex, ...(label ? { speaker: label } : {}) },
        );
        const alt: AltTranscription = {
          kind: 'alt-transcription',
          id: randomId('alt_'),
          createdAt: new Date().toISOString(),
          source: channelIndex === null ? 'mix' : 'channel',
          range,
          channelIndex,
          words: newWords,
        };
        storeAlternatives([...alternativesRef.current, alt]);
        setToast({ alt });
      } catch (reason) {
        console.error(channelIndex === null ? 'Re-transcribe selection failed' : 'Re-transcribe selection for channel failed', reason);
      }
    },
    [channelFiles, channelPaths, record.fileUrl, channelConfig, storeAlternatives, alive],
  );

  const dropAlternative = useCallback(
    (alt: AltTranscription) => {
      storeAlternatives(alternativesRef.current.filter((entry) => entry.id !== alt.id));
      setToast((now) => (now?.alt.id === alt.id ? null : now));
    },
    [storeAlternatives],
  );
  const acceptAlt = useCallback(
    (alt: AltTranscription) => {
      void saveWords(acceptAlternative(wordsRef.current, alt));
      dropAlternative(alt);
    },
    [saveWords, dropAlternative],
  );
  const viewAlternative = (alt: AltTranscription) => {
    const marked = document.querySelector(`[data-proofreader-alt-id="${CSS.escape(alt.id)}"]`);
    const target =
      marked ??
      [...document.querySelectorAll<HTMLElement>('[data-proofreader-block-index]')].find(
        (block) => Number(block.dataset.rowEnd) > alt.range.start && Number(block.dataset.rowStart) < alt.range.end,
      );
    target?.scrollIntoView({ behavior: 'smooth', block: 'center' });
  };

  // ---- Range actions ----
  const transcribeSelection = useCallback(
    async (start: number, end: number) => {
      if (!(end > start)) return;
      try {
        await appendAdHocStep(transcriptId, {
          title: 'Mini Transcribe',
          description: 'Ad-hoc selection transcription',
          input: { start, end },
          output: {},
          metadata: { kind: 'mini-transcribe' },
        });
        window.alert('Transcription queued successfully');
      } catch (reason) {
        console.error('Failed to queue transcription', reason);
        window.alert('Failed to queue transcription');
      }
    },
    [transcriptId],
  );

  const rangeText = (range: TimeRange) =>
    wordsInTimeRange(wordsRef.current, range.start, range.end)
      .words.map((word) => word.word)
      .join(' ')
      .trim();

  /** Copies the range as Q&A; the clipboard write starts inside the click and waits for the text. */
  const copyAsQa = useCallback(
    async (range: TimeRange) => {
      const text = rangeText(range);
      if (text === '') return;
      const formatted = formatAsQa(text, { transcriptId });
      try {
        if (typeof ClipboardItem !== 'undefined' && navigator.clipboard?.write) {
          const blob = formatted.then((value) => new Blob([value], { type: 'text/plain' }));
          await navigator.clipboard.write([new ClipboardItem({ 'text/plain': blob })]);
        } else {
          await navigator.clipboard.writeText(await formatted);
        }
      } catch (reason) {
        console.error('Q&A copy failed', reason);
        window.alert(reason instanceof Error && reason.message ? reason.message : 'Q&A formatting failed');
      }
    },
    [transcriptId],
  );
  const convertToQa = useCallback(
    async (range: TimeRange) => {
      const selected = wordsInTimeRange(wordsRef.current, range.start, range.end);
      const text = selected.words
        .map((word) => word.word)
        .join(' ')
        .trim();
      if (text === '') return;
      try {
        const formatted = await formatAsQa(text, { transcriptId });
        if (!alive.current) return;
        const first = selected.words[0];
        const last = selected.words[selected.words.length - 1];
        const lines = distributeLinesOverSpan(formatted, first.start, last.end, first);
        const list = wordsRef.current;
        const startIndex = list.indexOf(first);
        const endIndex = list.indexOf(last);
        const from = startIndex >= 0 ? startIndex : selected.startIndex;
        const to = endIndex >= 0 ? endIndex : selected.endIndex;
        await saveWords([...list.slice(0, from), ...lines, ...list.slice(to + 1)]);
      } catch (reason) {
        console.error('Q&A convert failed', reason);
        window.alert(reason instanceof Error && reason.message ? reason.message : 'Q&A conversion failed');
      }
    },
    [transcriptId, saveWords, alive],
  );
  const confirmWords = useCallback((range: TimeRange) => saveWords(confirmRange(wordsRef.current, range)), [saveWords]);
  const removeProof = useCallback((range: TimeRange) => setLocalWords(removeProofRange(wordsRef.current, range)), [setLocalWords]);

  const [preview, setPreview] = useState<{ src: string; range: TimeRange; anchor?: ScreenPoint } | null>(null);
  const openSelectionPreview = useCallback(
    async (bounds: TimeRange, anchor?: ScreenPoint) => {
      const range = normalizeRange(bounds.start, bounds.end, 0.05);
      const source = channelFiles.allMixPath ?? record.fileUrl;
      if (!source) return;
      try {
        const src = await filePathToUrl(stripFilePrefix(source));
        if (alive.current) setPreview({ src, range, anchor });
      } catch (reason) {
        console.warn('Selection preview unavailable', reason);
      }
    },
    [channelFiles.allMixPath, record.fileUrl, alive],
  );

  // ---- Word click ----
  const anchor = useRef<number | null>(null);
  const onWordClick = useCallback(
    (event: { shiftKey: boolean }, start: number, end: number, info?: { blockFirstWordStart?: number }) => {
      if (event.shiftKey) {
        const sync = syncStore.get();
        const selection = sync.selection;
        let next: TimeRange;
        if (selection && selection.end > selection.start) {
          next = { start: Math.min(selection.start, start), end: Math.max(selection.end, end) };
          anchor.current = start;
        } else if (anchor.current !== null) {
          next = { start: Math.min(anchor.current, start, end), end: Math.max(anchor.current, start, end) };
        } else {
          anchor.current = start;
          next = { start, end };
        }
        sync.setSelection(next, 'text');
        return;
      }
      const sync = syncStore.get();
      anchor.current = null;
      sync.setSelection(null, 'text');
      const from = info?.blockFirstWordStart;
      sync.seek(Math.max(0, (from ?? start) - SEEK_PRE_ROLL_SEC), from !== undefined ? 'text-block-anchor' : 'text');
    },
    [syncStore],
  );

  // ---- Switches ----
  const [listenTrail, setListenTrail] = useState(() => readSwitch(STORAGE_KEYS.listenTrail, true));
  const [linkWaveform, setLinkWaveform] = useState(() => readSwitch(STORAGE_KEYS.linkWaveform, true));
  const [wordTimings, setWordTimings] = useState(() => readSwitch(STORAGE_KEYS.wordTimings, false));
  const [doubleSpace, setDoubleSpace] = useState(() => readSwitch(STORAGE_KEYS.doubleSpace, false));
  const toggle = (key: string, set: (on: boolean) => void) => (on: boolean) => {
    set(on);
    writeSwitch(key, on);
  };

  // ---- Header, exports and the tools panel ----
  const paragraphs = speakers.paragraphs;
  const saveState = saveStatus.kind === 'saving' ? 'saving' : saveStatus.kind === 'error' ? 'failed' : 'idle';
  const templateSettings = useProofreaderHeader({
    transcript: record,
    words,
    paragraphs,
    speakerLabel: speakers.speakerLabel,
    chunks: media.chunks,
    recordingStart: scheduledStartAt,
    saveState,
    settle: settleEdits,
  });
  const admin = useStore(adminModeStore, (mode) => mode.allowed && mode.enabled);
  const [toolsOpen, setToolsOpen] = useState(false);
  const [toolsTab, setToolsTabState] = useState<string>('session');
  const setToolsTab = useCallback((tab: string) => setToolsTabState(tab), []);
  useEffect(() => {
    if (!admin && (toolsTab === 'waveform' || toolsTab === 'debug')) setToolsTabState('session');
  }, [admin, toolsTab]);
  const [snapshot, setSnapshot] = useState<CompositeWaveformDebugSnapshot | null>(null);
  const [drawerOpen, setDrawerOpen] = useState(false);
  const selection = useAudioSyncSelector(selectSelection, sameRange);

  // ---- Keys, the command palette and the laser pointer ----
  const [paletteOpen, setPaletteOpen] = useState(false);
  const [laserOn, setLaserOn] = useState(false);
  const [mixerExpanded, setMixerExpanded] = useState(false);
  usePaletteShortcut(useCallback(() => setPaletteOpen((open) => !open), []));
  const toggleListenTrail = useCallback(() => {
    setListenTrail((on) => {
      writeSwitch(STORAGE_KEYS.listenTrail, !on);
      return !on;
    });
  }, []);
  const toggleWordTimings = useCallback(() => {
    setWordTimings((on) => {
      writeSwitch(STORAGE_KEYS.wordTimings, !on);
      return !on;
    });
  }, []);
  const openToolsTab = (tab: ToolsTab) => {
    setToolsTabState(tab);
    setToolsOpen(true);
  };
  const playheadChannel = usePlayheadChannelHint(smart.activity, volumeSeries, volumeHintDuration);

  const toolsPanel = toolsOpen ? (
    <ProofreaderToolsPanel
      tab={toolsTab}
      onTab={(tab: ToolsTab) => setToolsTabState(tab)}
      onClose={() => setToolsOpen(false)}
      admin={admin}
      record={record}
      words={words}
      exportText={templateText(paragraphs, templateSettings)}
      selection={selection}
      onApplyWords={(next) => void saveWords(next)}
      notes={notes}
      onNotes={setNotes}
      linkWaveform={linkWaveform}
      onLinkWaveform={toggle(STORAGE_KEYS.linkWaveform, setLinkWaveform)}
      doubleSpace={doubleSpace}
      onDoubleSpace={toggle(STORAGE_KEYS.doubleSpace, setDoubleSpace)}
      channelsConfigured={channelConfig.length > 0}
      promptRetranscribe={promptRetranscribe}
      onPromptRetranscribe={setPromptRetranscribe}
      audioMessage={media.audioMessage}
      onRetryAudio={retryAudio}
      waveformMessage={media.waveformMessage}
      onRetryWaveform={media.retryWaveform}
      wordTimings={wordTimings}
      snapshot={snapshot}
      structure={
        paragraphs.length > 0 ? (
          <div className="flex flex-col gap-4">
            <SuggestedSpeakerSplit stepResults={record.stepResults} words={words} channelConfig={channelConfig} onSplitAt={speakers.splitAt} />
            <ParagraphActionsPanel paragraphs={paragraphs} onSplitAt={speakers.splitAt} onMergeWithNext={speakers.mergeWithNext} />
          </div>
        ) : undefined
      }
      boost={
        channelConfig.length > 0 && (channelPaths.length > 0 || !!channelFiles.allMixPath) ? (
          <ChannelBoostBox channels={channelConfig} boost={channels.boost} />
        ) : undefined
      }
    />
  ) : null;

  useEffect(() => {
    setToolsPanel({
      available: true,
      open: toolsOpen,
      tab: toolsTab,
      setOpen: setToolsOpen,
      setTab: setToolsTab,
      panel: toolsPanel,
      filename: record.filename,
    });
  });

  // ---- The recording-time banner, once per page ----
  const detected = useMemo(() => detectRecordingTimeFromFileName(record.filename ?? ''), [record.filename]);
  const [bannerClosed, setBannerClosed] = useState(false);

  // ---- Chunked playback ----
  const onEndedChunk = useCallback(() => {
    const nextChunk = mixChunks[mixIndex + 1];
    const audio = audioRef.current;
    if (!nextChunk || !audio) return;
    filePathToUrl(nextChunk.filePath)
      .then((url) => {
        if (!alive.current) return;
        audio.src = url;
        setMixIndex(mixIndex + 1);
        return audio.play();
      })
      .catch(() => {});
  }, [mixChunks, mixIndex, alive]);

  const processing = !isFinalStatus(record.status);
  const runFailure = runFailureText(record);
  const step = lastStepName(record);
  const progress = Math.min(100, Math.max(0, Math.round(Number(record.progressPercent) || 0)));

  const openInsights = useCallback(() => setDrawerOpen(true), []);
  const actions = useMemo<ProofreaderActions>(
    () => ({ addCheckpoint, confirmWords, removeProof, copyAsQa, convertToQa, retranscribe, openSelectionPreview, openInsights, transcribeSelection }),
    [transcribeSelection, addCheckpoint, confirmWords, removeProof, copyAsQa, convertToQa, retranscribe, openSelectionPreview, openInsights],
  );

  return (
    <ProofreaderActionsContext.Provider value={actions}>
    <div className="flex min-h-full flex-col" data-testid="proofreader-page">
      {mixChunks.length > 0 && <MixChunkSourceSwitch mixChunks={mixChunks} audioRef={audioRef} currentMixChunkIndex={mixIndex} setCurrentMixChunkIndex={setMixIndex} />}
      <ProofreaderHotkeys words={words} onToggleListenTrail={toggleListenTrail} onToggleWordTimings={toggleWordTimings} onUndo={undoWords} onRedo={redoWords} />
      {runFailure && (
        <div role="alert" className="m-2 rounded border border-danger/60 bg-red-950/40 p-3 text-sm" data-testid="proofreader-run-error">
          <h2 className="font-semibold">Error</h2>
          <p>{runFailure}</p>
          <Link to="/transcripts" className="mt-2 inline-block text-link hover:underline">
            Back to Transcripts
          </Link>
        </div>
      )}
      {media.audioMessage && (
        <div role="alert" className="m-2 rounded border border-amber-600 bg-amber-950/40 p-3 text-sm">
          <h2 className="font-semibold">Audio unavailable</h2>
          <p>{media.audioMessage}</p>
          <button type="button" className="mt-2 rounded border border-line px-2 py-1" onClick={retryAudio}>
            Rebuild TRM / retry audio
          </button>
          <p className="mt-2 text-xs text-ink-muted">Tip: export or share a self-contained .kiv package so paths and media stay together.</p>
        </div>
      )}
      {processing && (
        <div className="sticky top-0 z-(--layer-bar) border-b border-line bg-surface px-4 py-2 text-sm" data-testid="proofreader-progress">
          <div className="flex items-center gap-3">
            <span>{step ? `Current step: ${step}` : 'Transcription in progress…'}</span>
            <span className="ml-auto tabular-nums">{progress}%</span>
          </div>
          <div className="mt-1 h-1.5 rounded bg-surface-raised">
            <div className="h-1.5 rounded bg-link" style={{ width: `${progress}%` }} />
          </div>
        </div>
      )}
      <StickyProofreaderBar
        audioSrc={media.audioUrl ?? undefined}
        filename={record.filename}
        playbackRate={playbackRate}
        onPlaybackRateChange={setPlaybackRate}
        onAudioRef={onAudioRef}
        audioRef={audioRef}
        scheduledStartAt={scheduledStartAt}
        onScheduledStartChange={storeStart}
        duration={duration}
        peaks={media.mixPeaks}
        onRetranscribeSelection={(range) => void retranscribe(range, null)}
        timeOffset={mixChunks.length > 0 ? chunkStart : undefined}
        onEndedChunk={mixChunks.length > 0 ? onEndedChunk : undefined}
        totalDurationSec={media.chunkMap.totalDurationSec > 0 ? media.chunkMap.totalDurationSec : undefined}
        onBeforePlay={onBeforePlay}
        listenTrailEnabled={listenTrail}
        onListenTrailToggle={toggleListenTrail}
        transcriptSaveStatusLine={saveStatusLine(saveStatus)}
        channelConfig={channelConfig}
        onChannelConfigChange={channels.changeChannelConfig}
        onChannelVolumeCommit={channels.commitVolume}
        onChannelLevelsChange={smart.onChannelLevels}
        mixerExpanded={mixerExpanded}
        onMixerExpandedChange={setMixerExpanded}
        commandPaletteOpen={paletteOpen}
        channelFiles={channelFiles}
        channelPeaks={channelPeaks}
        transcript={record}
        initialChannelConfig={initialChannelConfig}
        firstWordsByChannel={firstWordsByChannel}
        audioChunks={media.chunks}
        channelVolumeSeries={volumeSeries}
        volumeHintDurationSec={volumeHintDuration}
        onCompositeWaveformDebug={setSnapshot}
      />
      {toolsPanel}
      <VolumeChangePrompt {...channels.volumePrompt} />
      <VolumeSavedHint {...channels.volumeHint} />
      <ChannelNamingGate {...channels.namingGate} />
      <CommandPalette
        open={paletteOpen}
        onClose={() => setPaletteOpen(false)}
        checkpoints={checkpoints}
        onAddCheckpoint={(time) => addCheckpoint(time)}
        onToggleInsights={() => setDrawerOpen((open) => !open)}
        onToggleDebugCompare={() => (toolsOpen && toolsTab === 'debug' ? setToolsOpen(false) : openToolsTab('debug'))}
        onExpandChannelMixer={() => {
          setMixerExpanded(true);
          setPaletteOpen(false);
        }}
        onOpenTextCleanup={() => {
          openToolsTab('textTools');
          setPaletteOpen(false);
        }}
        onCopySelectionQA={copyAsQa}
        onConvertSelectionQA={convertToQa}
        onConfirmWordSelection={confirmWords}
        laserPointerOn={laserOn}
        onToggleLaserPointer={() => setLaserOn((on) => !on)}
        wordTimingsOn={wordTimings}
        onToggleWordTimings={toggleWordTimings}
        onUndo={undoWords}
        canUndo={canUndo}
        onRedo={redoWords}
        canRedo={canRedo}
      />
      <LaserPointer enabled={laserOn} onEnabledChange={setLaserOn} />
      {preview && (
        <SelectionPreviewDialog src={preview.src} range={preview.range} anchor={preview.anchor} mixPeaks={media.mixPeaks ?? undefined} onClose={() => setPreview(null)} />
      )}
      <MatterPanel />
      <ReviewInsightsDrawer
        open={drawerOpen}
        onToggle={() => setDrawerOpen(!drawerOpen)}
        showTrigger={false}
        checkpoints={checkpoints}
        onCheckpointsChange={storeCheckpoints}
        selections={NO_SELECTIONS}
        onSelectionsChange={() => {}}
        overtalkRegions={overtalkRegions}
        audioTimeToLocalTime={audioTimeToLocalTime}
      />
      <section className="mx-auto w-full max-w-5xl flex-1 px-4 py-4" data-testid="proofreader-transcript">
        {processing && (
          <p className="mb-3 text-sm text-ink-muted">
            Processing… transcript updates continuously. Waveforms may take a moment; if unavailable, you can still edit text.
            {step && ` [${step}]`}
          </p>
        )}
        <SelectionContextMenu
          localWords={words}
          onCopyQA={copyAsQa}
          onConvertQA={convertToQa}
          onOpenSelectionPreview={({ range, anchor: at }) => void openSelectionPreview(range, at)}
          onRetranscribeMixRange={(range) => void retranscribe(range, null)}
          onRetranscribeChannelRange={(index, range) => void retranscribe(range, index)}
          retranscribeChannelOptions={channelOptions}
          listenTrailEnabled={listenTrail}
          onRemoveProofForRange={removeProof}
          onRenameSpeakerForTimeRange={speakers.renameRange}
        >
          <UnifiedTranscript
            words={words}
            setLocalWords={setLocalWords}
            onWordsChange={(next) => void saveWords(next)}
            speakerParagraphs={paragraphs}
            enabledChannelIndices={enabledChannelIndices}
            channelLabels={channels.channelLabels}
            onSpeakerRenameFromTranscript={channels.renameFromTranscript}
            playheadChannelHint={playheadChannel}
            listenTrailEnabled={listenTrail}
            showWordTimings={wordTimings}
            linkWaveformToVisibleTranscript={linkWaveform}
            onWordClick={onWordClick}
          />
        </SelectionContextMenu>
      </section>
      {toast && <AltToast alt={toast.alt} onUse={acceptAlt} onView={viewAlternative} onDismiss={dropAlternative} />}
      {detected.detected && !bannerClosed && (
        <RecordingTimeBanner
          parsedTime={detected}
          currentStartTime={scheduledStartAt}
          onAccept={(iso) => {
            setBannerClosed(true);
            storeStart(iso);
          }}
          onDismiss={() => setBannerClosed(true)}
        />
      )}
    </div>
    </ProofreaderActionsContext.Provider>
  );
}

const selectSelection = (sync: { selection: TimeRange | null }) => sync.selection;
const selectWords = (state: WordDocumentState) => state.words;
const selectCanUndo = (state: WordDocumentState) => state.canUndo;
const selectCanRedo = (state: WordDocumentState) => state.canRedo;
const sameRange = (a: TimeRange | null, b: TimeRange | null) => a === b || (!!a && !!b && a.start === b.start && a.end === b.end);

function lastStepName(record: Transcript): string | null {
  const last = readLastStepResult(record.stepResults);
  return last?.stepName || last?.stepId || null;
}

function AltToast({
  alt,
  onUse,
  onView,
  onDismiss,
}: {
  alt: AltTranscription;
  onUse(alt: AltTranscription): void;
  onView(alt: AltTranscription): void;
  onDismiss(alt: AltTranscription): void;
}) {
  const { text, range } = altToastText(alt);
  return (
    <div role="status" className="fixed bottom-4 right-4 z-(--layer-toast) w-96 rounded-lg border border-line bg-surface p-3 text-sm shadow-xl" data-testid="alt-toast">
      <div className="flex items-start gap-2">
        <strong>New transcription ready</strong>
        <button type="button" aria-label="Dismiss" className="ml-auto text-ink-muted" onClick={() => onDismiss(alt)}>
          ×
        </button>
      </div>
      <p className="mt-1">{text}</p>
      <p className="mt-1 text-xs text-ink-muted">{range}</p>
      <div className="mt-2 flex gap-2">
        <button type="button" className="rounded bg-link px-2 py-1 text-white" onClick={() => onUse(alt)}>
          Use this wording
        </button>
        <button type="button" className="rounded border border-line px-2 py-1" onClick={() => onView(alt)}>
          View below
        </button>
      </div>
    </div>
  );
}
