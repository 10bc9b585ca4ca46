// The page pieces the harness can mount, by name. Each entry takes the
// test's properties as JSON and builds what the piece needs through the real
// command layer, as the page that will hold the piece does.

import { type ComponentType, useCallback, useEffect, useLayoutEffect, useMemo, useRef, useState } from 'react';
import { EditorBenchPiece } from '../../bench/editor/EditorBenchPiece';
import { SurfaceBenchPiece } from '../../bench/editor/SurfaceBenchPiece';
import {
  ChannelBoostBox,
  CommandPalette,
  LaserPointer,
  matterIntelCommands,
  type MatterIntelOperations,
  MatterIntelProvider,
  MatterPanel,
  ParagraphActionsPanel,
  ProofreaderHotkeys,
  ReferenceComparePanel,
  SelectionContextMenu,
  type SpeakerParagraph,
  type SpeakerRenameRequest,
  SuggestedSpeakerSplit,
  templateText,
  TextCleanupPanel,
  UnifiedTranscript,
  useChannelOperations,
  usePaletteShortcut,
  useProofreaderHeader,
  useSmartAudioChannels,
  useSpeakerOperations,
  VolumeChangePrompt,
  VolumeSavedHint,
} from '../../editor';
import { displaySpeakerLabel, type EditorWord } from '../../transcript';
import { usePageHeader } from '../../core/pageStores';
import { NavbarExportMenu } from '../../shell/NavbarExportMenu';
import { generateHearing } from '../../editor/document/wordFixtures';
import type { AudioChunkRow, Transcript } from '../../core/commandTypes';
import { getAudioChunks, getTranscript, getWaveformPeaks, updateTranscriptData } from '../../core/desktopCommands';
import { readChannelFiles, readChannelPeaks } from '../../core/records';
import {
  channelColor,
  type ChannelConfigEntry,
  type ChannelPeakLayer,
  CompositeChannelWaveform,
  type CompositeWaveformDebugSnapshot,
  filePathToUrl,
  fileServerUrl,
  type Float32Peaks,
  getPlayableAudioUrl,
  isValidPeaks,
  MIX_CHANNEL,
  mixChunkAt,
  MixChunkSourceSwitch,
  type MixPeaks,
  MultiChannelControls,
  PeaksInspector,
  pickWaveformSourcePath,
  ProofreaderControlBar,
  type ScreenPoint,
  SelectionPreviewDialog,
  StickyProofreaderBar,
  type TimeRange,
  toFloat32Peaks,
  useAudioSync,
  useAudioSyncSelector,
  useAudioSyncStore,
  useMixChunkMap,
  type VolumeCommit,
  WaveformBar,
} from '../../playback';

// The proofreader's speaker, paragraph and channel operations

export type PieceProps = Record<string, unknown>;

const piece = <P,>(component: ComponentType<P>) => component as unknown as ComponentType<PieceProps>;

// What a piece could not get ready, shown where the piece would be.
function Failure({ text }: { text: string }) {
  return (
    <p role="alert" data-testid="harness-failure">
      {text}
    </p>
  );
}

interface PreviewProps {
  transcriptId: string;
  range: TimeRange;
  anchor?: ScreenPoint;
  /** Draw the mix waveform from the transcript's stored peaks. */
  withPeaks?: boolean;
}

interface PreviewSource {
  src: string;
  peaks?: MixPeaks;
}

// The preview of a range of a transcript's mix, as the proofreader opens it.
function SelectionPreviewPiece({ transcriptId, range, anchor, withPeaks }: PreviewProps) {
  const [source, setSource] = useState<PreviewSource | null>(null);
  const [failure, setFailure] = useState<string | null>(null);
  const [closed, setClosed] = useState(false);

  useEffect(() => {
    let live = true;
    (async () => {
      const transcript = await getTranscript(transcriptId);
      const src = transcript && (await getPlayableAudioUrl(transcript));
      if (!src) throw `no playable audio for ${transcriptId}`;
      const stored = withPeaks ? await getWaveformPeaks(transcriptId) : null;
      const peaks = stored ? { duration: stored.duration, min: Float32Array.from(stored.min), max: Float32Array.from(stored.max) } : undefined;
      if (live) setSource({ src, peaks });
    })().catch((reason: unknown) => live && setFailure(String(reason)));
    return () => {
      live = false;
    };
  }, [transcriptId, withPeaks]);

  if (failure) return <Failure text={failure} />;
  if (closed) return <p data-testid="harness-closed">closed</p>;
  if (!source) return null;
  return (
    <SelectionPreviewDialog
      key={`${source.src}|${range.start}|${range.end}`}
      src={source.src}
      range={range}
      anchor={anchor}
      mixPeaks={source.peaks}
      onClose={() => setClosed(true)}
    />
  );
}

// The proofreader's main audio element on a transcript stored as mix chunks,
// with the chunk switch the page mounts beside it.
function MixChunkPiece({ transcriptId }: { transcriptId: string }) {
  const [rows, setRows] = useState<AudioChunkRow[] | null>(null);
  const [failure, setFailure] = useState<string | null>(null);
  const [chunkIndex, setChunkIndex] = useState(0);
  const audioRef = useRef<HTMLAudioElement>(null);
  const { mixChunks } = useMixChunkMap(rows);

  useEffect(() => {
    getAudioChunks(transcriptId).then(setRows, (reason: unknown) => setFailure(String(reason)));
  }, [transcriptId]);

  if (failure) return <Failure text={failure} />;
  return (
    <div data-testid="mix-chunk-piece" data-mix-chunks={mixChunks.length} data-current-mix-chunk-index={chunkIndex}>
      <audio ref={audioRef} crossOrigin="anonymous" preload="auto" aria-label="Main audio" />
      {mixChunks.length > 0 && (
        <MixChunkSourceSwitch
          key={transcriptId}
          mixChunks={mixChunks}
          audioRef={audioRef}
          currentMixChunkIndex={chunkIndex}
          setCurrentMixChunkIndex={setChunkIndex}
        />
      )}
    </div>
  );
}

// ---- Waveform views ----

// The shared state's operations, which keep their identity, without waking on every change.
function useSyncOperations() {
  return {
    seek: useAudioSyncSelector((sync) => sync.seek),
    setSelection: useAudioSyncSelector((sync) => sync.setSelection),
    setWaveformZoom: useAudioSyncSelector((sync) => sync.setWaveformZoom),
    registerDuration: useAudioSyncSelector((sync) => sync.registerDuration),
  };
}

interface WaveformBarPieceProps {
  /** The transcripts whose audio the bar shows, one at a time; "Next source" moves on. */
  transcriptIds: string[];
  /** Draw the stored mix peaks (and never decode), or decode the audio in the page. */
  mode: 'stored-peaks' | 'decode';
  /** How a decoded source is named: the file server's URL (the default) or a file:// URL. */
  srcForm?: 'file-server' | 'file-url';
  height?: number;
}

interface BarSource {
  src?: string;
  filePath?: string;
  peaks?: Float32Peaks;
}

// The control bar's single waveform, wired to the shared playback state as
// the control bar wires it.
function WaveformBarPiece({ transcriptIds, mode, srcForm = 'file-server', height }: WaveformBarPieceProps) {
  const [index, setIndex] = useState(0);
  const [source, setSource] = useState<BarSource | null>(null);
  const [failure, setFailure] = useState<string | null>(null);
  const currentTime = useAudioSyncSelector((sync) => sync.currentTime);
  const selection = useAudioSyncSelector((sync) => sync.selection);
  const zoom = useAudioSyncSelector((sync) => sync.waveformZoom);
  const known = useAudioSyncSelector((sync) => sync.duration > 0);
  const { seek, setSelection, setWaveformZoom, registerDuration } = useSyncOperations();
  const transcriptId = transcriptIds[index];

  useEffect(() => {
    let live = true;
    (async () => {
      if (mode === 'stored-peaks') {
        const stored = await getWaveformPeaks(transcriptId);
        if (!isValidPeaks(stored)) throw `no stored peaks for ${transcriptId}`;
        const peaks = toFloat32Peaks(stored);
        if (live) registerDuration(peaks.duration);
        return { peaks };
      }
      const path = pickWaveformSourcePath(await getTranscript(transcriptId));
      if (!path) throw `no waveform audio for ${transcriptId}`;
      return { src: srcForm === 'file-url' ? `file://${path}` : fileServerUrl(path), filePath: path };
    })().then(
      (next) => live && setSource(next),
      (reason: unknown) => live && setFailure(String(reason)),
    );
    return () => {
      live = false;
    };
  }, [transcriptId, mode, srcForm, registerDuration]);

  if (failure) return <Failure text={failure} />;
  return (
    <div data-testid="waveform-bar-piece" data-source={transcriptId} className="w-[800px] p-4">
      {source && (
        <WaveformBar
          src={source.src}
          filePath={source.filePath}
          precomputed={source.peaks}
          requirePrecomputed={mode === 'stored-peaks'}
          currentTime={currentTime}
          onSeek={(t) => seek(t, 'waveform')}
          selection={selection}
          onSelectionChange={(range) => setSelection(range, 'waveform')}
          windowStartSec={known ? zoom.startSec : undefined}
          windowDurationSec={known ? zoom.durationSec : undefined}
          onWindowChange={(startSec, durationSec) => setWaveformZoom({ startSec, durationSec }, 'waveform')}
          height={height}
        />
      )}
      <button type="button" onClick={() => setIndex((i) => (i + 1) % transcriptIds.length)}>
        Next source
      </button>
    </div>
  );
}

interface CompositePieceProps {
  transcriptId: string;
  /** Mixer gains by channel; 1 where absent. */
  gains?: number[];
  displayAmplitudeBoost?: number;
  height?: number;
}

// The control bar's main strip: a split recording's stored channel peaks as
// layers in the channel colours, wired to the shared playback state.
function CompositePiece({ transcriptId, gains = [], displayAmplitudeBoost, height }: CompositePieceProps) {
  const [layers, setLayers] = useState<ChannelPeakLayer[] | null>(null);
  const [failure, setFailure] = useState<string | null>(null);
  const currentTime = useAudioSyncSelector((sync) => sync.currentTime);
  const selection = useAudioSyncSelector((sync) => sync.selection);
  const zoom = useAudioSyncSelector((sync) => sync.waveformZoom);
  const duration = useAudioSyncSelector((sync) => sync.duration);
  const { seek, setSelection, setWaveformZoom, registerDuration } = useSyncOperations();

  useEffect(() => {
    let live = true;
    (async () => {
      const stored = readChannelPeaks((await getTranscript(transcriptId))?.channelPeaksJson);
      if (!stored) throw `no channel peaks for ${transcriptId}`;
      return Object.entries(stored)
        .map(([key, peaks]) => ({ index: Number(key), peaks }))
        .sort((a, b) => a.index - b.index)
        .map(({ index, peaks }) => ({
          min: Float32Array.from(peaks.min),
          max: Float32Array.from(peaks.max),
          duration: peaks.duration ?? 0,
          color: channelColor(index),
          enabled: true,
          label: `Channel ${index + 1}`,
          channelIndex: index,
          showOnComposite: true,
          volume: gains[index],
        }));
    })().then(
      (next) => {
        if (!live) return;
        registerDuration(Math.max(0, ...next.map((layer) => layer.duration)));
        setLayers(next);
      },
      (reason: unknown) => live && setFailure(String(reason)),
    );
    return () => {
      live = false;
    };
  }, [transcriptId, gains, registerDuration]);

  if (failure) return <Failure text={failure} />;
  if (!layers) return null;
  return (
    <div data-testid="composite-piece" data-layers={layers.length} className="w-[800px] p-4">
      <CompositeChannelWaveform
        channels={layers}
        currentTime={currentTime}
        duration={duration}
        onSeek={(t) => seek(t, 'waveform')}
        selection={selection}
        onSelectionChange={(range) => setSelection(range, 'waveform')}
        windowStartSec={zoom.startSec}
        windowDurationSec={zoom.durationSec}
        onWindowChange={(startSec, durationSec) => setWaveformZoom({ startSec, durationSec }, 'waveform')}
        displayAmplitudeBoost={displayAmplitudeBoost}
        height={height}
      />
    </div>
  );
}

// ---- Transcript editor ----

/** One call the surface made to its host, as the test reads it back. */
export interface HostCall {
  kind: 'setLocalWords' | 'onWordsChange' | 'onSpeakerRenameFromTranscript' | 'onWordClick';
  /** performance.now() at the call. */
  at: number;
  words?: EditorWord[];
  request?: SpeakerRenameRequest;
  click?: { start: number; end: number; blockFirstWordStart: number; blockIndex: number };
}

/** What the editor host hands the test as window.kivEditorHost. */
export interface EditorHost {
  calls: HostCall[];
  words(): EditorWord[];
  /** Every preview the surface showed, in order (words null once the block's own words show again). */
  previews: { blockIndex: number; words: EditorWord[] | null; at: number }[];
  /** Times of the page's key presses in the surface, by performance.now(). */
  keyTimes: number[];
  /** A change from outside, as the listen trail makes it: word i confirmed. */
  confirm(index: number): void;
  /** A change of a word's text from outside (another view's edit). */
  setWordText(index: number, text: string): void;
  /** Every waveform window set on the shared state, and whether the transcript's viewport set it. */
  zooms: { startSec: number; durationSec: number; fromViewport: boolean }[];
}

declare global {
  interface Window {
    kivEditorHost?: EditorHost;
  }
}

// Consecutive words of one exact label (break marker included) as the page's paragraphs.
function paragraphsOf(words: readonly EditorWord[]): SpeakerParagraph[] {
  const paragraphs: SpeakerParagraph[] = [];
  let label: string | undefined;
  for (const word of words) {
    const open = paragraphs[paragraphs.length - 1];
    if (open && word.speaker === label) {
      (open.words as EditorWord[]).push(word);
      open.end = word.end;
    } else {
      paragraphs.push({ speaker: (word.speaker ?? '').replace(/\u200B/g, '').trim() || 'SPEAKER', words: [word], start: word.start, end: word.end });
    }
    label = word.speaker;
  }
  return paragraphs;
}

interface EditorSurfaceProps {
  /** The words; without them a generated hearing of `segments` segments over `channels` channels. */
  words?: EditorWord[];
  segments?: number;
  channels?: number;
  enabledChannelIndices?: number[];
  channelLabels?: string[];
  /** Changes the host makes from outside on the first preview, so inside the commit's window. */
  duringFirstEdit?: { confirm?: number; renameFirstParagraph?: string };
  listenTrailEnabled?: boolean;
  showWordTimings?: boolean;
  linkWaveformToVisibleTranscript?: boolean;
  /** Style properties set on the document root, as the frame and the sticky bar set them. */
  rootStyle?: Record<string, string>;
  /** Words made here (a long list does not fit the address): every 0.5 s, 0.4 s long, 20 a speaker turn. */
  evenWords?: number;
}

function evenWordsOf(count: number): EditorWord[] {
  return Array.from({ length: count }, (_, i) => ({
    word: `w${i}`,
    start: i * 0.5,
    end: i * 0.5 + 0.4,
    speaker: Math.floor(i / 20) % 2 === 0 ? 'Judge' : 'Counsel',
    confidence: 0.9,
    confirmed: false,
  }));
}

// The surface under a host that keeps the word list, applies renames and
// records every call, as the proofreader page will hold it.
function EditorSurfacePiece({
  words: given,
  segments = 4,
  channels = 2,
  enabledChannelIndices,
  channelLabels,
  duringFirstEdit,
  listenTrailEnabled,
  showWordTimings,
  linkWaveformToVisibleTranscript,
  rootStyle,
  evenWords,
}: EditorSurfaceProps) {
  useLayoutEffect(() => {
    for (const [name, value] of Object.entries(rootStyle ?? {})) document.documentElement.style.setProperty(name, value);
  }, [rootStyle]);
  const [words, setWords] = useState<EditorWord[]>(
    () => given ?? (evenWords ? evenWordsOf(evenWords) : generateHearing({ segments, channels, confirmedShare: 0, seed: 7 }).words),
  );
  const latest = useRef(words);
  latest.current = words;
  const host = useRef<EditorHost | null>(null);
  if (!host.current) {
    host.current = {
      calls: [],
      previews: [],
      keyTimes: [],
      zooms: [],
      words: () => latest.current,
      confirm: (index) => setWords((list) => list.map((word, i) => (i === index ? { ...word, confirmed: true } : word))),
      setWordText: (index, text) => setWords((list) => list.map((word, i) => (i === index ? { ...word, word: text } : word))),
    };
    window.kivEditorHost = host.current;
  }
  const sync = useAudioSyncStore();
  useEffect(() => {
    let zoom = sync.get().waveformZoom;
    return sync.subscribe(() => {
      const state = sync.get();
      if (state.waveformZoom === zoom) return;
      zoom = state.waveformZoom;
      host.current!.zooms.push({ ...zoom, fromViewport: state.isEventFrom('transcript-viewport') });
    });
  }, [sync]);
  const record = (call: Omit<HostCall, 'at'>) => host.current!.calls.push({ ...call, at: performance.now() });
  const paragraphs = useMemo(() => paragraphsOf(words), [words]);

  const rename = (request: SpeakerRenameRequest) => {
    record({ kind: 'onSpeakerRenameFromTranscript', request });
    const chosen = new Set(request.globalWordIndices);
    setWords((list) =>
      list.map((word, i) =>
        (request.scope === 'segment' ? chosen.has(i) : word.channel === request.channelIndex) ? { ...word, speaker: request.newLabel } : word,
      ),
    );
  };

  return (
    <div data-testid="editor-surface-piece" className="w-[760px] p-4" onKeyDownCapture={() => host.current!.keyTimes.push(performance.now())}>
      <UnifiedTranscript
        words={words}
        speakerParagraphs={paragraphs}
        enabledChannelIndices={enabledChannelIndices}
        channelLabels={channelLabels}
        setLocalWords={(next) => {
          record({ kind: 'setLocalWords', words: next });
          setWords(next);
        }}
        onWordsChange={(next) => {
          record({ kind: 'onWordsChange', words: next });
          setWords(next);
        }}
        onSpeakerRenameFromTranscript={rename}
        listenTrailEnabled={listenTrailEnabled}
        showWordTimings={showWordTimings}
        linkWaveformToVisibleTranscript={linkWaveformToVisibleTranscript}
        onWordClick={(_event, start, end, info) => record({ kind: 'onWordClick', click: { start, end, ...info } })}
        onSegmentPreview={(blockIndex, preview) => {
          const previews = host.current!.previews;
          if (preview && duringFirstEdit && !previews.some((p) => p.words)) {
            const { confirm, renameFirstParagraph } = duringFirstEdit;
            const first = paragraphs[0]?.words ?? [];
            setWords((list) =>
              list.map((word, i) => {
                let next = i === confirm ? { ...word, confirmed: true } : word;
                if (renameFirstParagraph !== undefined && first.includes(word)) next = { ...next, speaker: renameFirstParagraph };
                return next;
              }),
            );
          }
          previews.push({ blockIndex, words: preview ? [...preview] : null, at: performance.now() });
        }}
      />
    </div>
  );
}

// ---- The proofreader's control bar and multi-channel controls ----

interface ControlBarPieceProps {
  transcriptId: string;
  /** "single-file" plays the transcript's four-channel recording itself through the splitter. */
  mode?: 'per-file' | 'single-file';
}

interface BarData {
  transcript: Transcript;
  channelFiles: { allMixPath?: string; channelPaths?: string[] };
  rows: AudioChunkRow[];
  peaks?: Float32Peaks;
  mainSrc: string | null;
}

// The bar with the mixer beside it on one main element, as the sticky bar
// wires them: the list held by the owner, the main element on the mix chunk
// under the position when the audio is stored as chunks.
function ControlBarPiece({ transcriptId, mode = 'per-file' }: ControlBarPieceProps) {
  const [data, setData] = useState<BarData | null>(null);
  const [failure, setFailure] = useState<string | null>(null);
  const [config, setConfig] = useState<ChannelConfigEntry[]>([]);
  const [levels, setLevels] = useState<number[]>([0, 0, 0, 0]);
  const [rate, setRate] = useState(1);
  const [start, setStart] = useState<string | null>(null);
  const [chunkSrc, setChunkSrc] = useState<string | null>(null);
  const audioRef = useRef<HTMLAudioElement | null>(null);
  const [, setElement] = useState<HTMLAudioElement | null>(null);
  const sync = useAudioSync();
  const chunkMap = useMixChunkMap(data?.rows);
  const chunk = mixChunkAt(chunkMap.mixChunks, sync.currentTime);

  useEffect(() => {
    let live = true;
    (async () => {
      const transcript = await getTranscript(transcriptId);
      if (!transcript) throw `no transcript ${transcriptId}`;
      const files = readChannelFiles(transcript.channelFiles) ?? {};
      const rows = await getAudioChunks(transcriptId);
      const stored = await getWaveformPeaks(transcriptId).catch(() => null);
      const single = mode === 'single-file';
      if (single && !transcript.fileUrl) throw `no recording on ${transcriptId}`;
      const channelFiles = single ? { allMixPath: transcript.fileUrl ?? undefined, channelPaths: [] } : { allMixPath: files.allMixPath, channelPaths: files.channelPaths ?? [] };
      const mainSrc = await getPlayableAudioUrl(transcript);
      return { transcript, channelFiles, rows, peaks: isValidPeaks(stored) ? toFloat32Peaks(stored) : undefined, mainSrc };
    })().then(
      (next) => live && setData(next),
      (reason: unknown) => live && setFailure(String(reason)),
    );
    return () => {
      live = false;
    };
  }, [transcriptId, mode]);

  useEffect(() => {
    let live = true;
    if (chunk) filePathToUrl(chunk.filePath).then((url) => live && setChunkSrc(url));
    return () => {
      live = false;
    };
  }, [chunk]);

  const onAudioRef = useCallback((element: HTMLAudioElement | null) => {
    audioRef.current = element;
    setElement(element);
  }, []);

  if (failure) return <Failure text={failure} />;
  if (!data) return null;
  const chunked = chunkMap.mixChunks.length > 0;
  const next = chunk ? chunkMap.getNextChunk(MIX_CHANNEL, chunk.chunkIndex) : null;
  return (
    <div
      data-testid="control-bar-piece"
      data-channel-levels={levels.map((level) => level.toFixed(3)).join(',')}
      data-channel-config={JSON.stringify(config)}
      data-mix-chunk={chunk?.chunkIndex ?? ''}
      className="w-[900px] p-4"
    >
      <ProofreaderControlBar
        audioSrc={chunked ? (chunkSrc ?? undefined) : (data.mainSrc ?? undefined)}
        filename={data.transcript.filename}
        playbackRate={rate}
        onPlaybackRateChange={setRate}
        onAudioRef={onAudioRef}
        scheduledStartAt={start}
        onScheduledStartChange={setStart}
        peaks={data.peaks}
        timeOffset={chunked ? (chunk?.globalStartSec ?? 0) : undefined}
        totalDurationSec={chunked ? chunkMap.totalDurationSec : undefined}
        onEndedChunk={
          chunked
            ? () => {
                if (!next) return sync.setPlaying(false, 'controlbar');
                sync.seek(next.globalStartSec, 'controlbar');
                sync.play('controlbar');
              }
            : undefined
        }
      />
      <MultiChannelControls
        transcript={data.transcript}
        channelFiles={data.channelFiles}
        audioRef={audioRef}
        onChannelConfigChange={setConfig}
        channelConfig={config}
        channelPeaks={data.transcript.channelPeaksJson}
        audioChunks={chunked ? data.rows : null}
        onChannelLevelsChange={setLevels}
      />
    </div>
  );
}

// ---- The sticky proofreader bar and the peaks inspector ----

interface StickyBarPieceProps {
  transcriptId: string;
}

// The top of the proofreader page: the sticky bar below a navigation bar of
// 64 px, the list and the rate held by the page, the page's text under it,
// and the peaks inspector fed with the bar's snapshots.
function StickyBarPiece({ transcriptId }: StickyBarPieceProps) {
  const [data, setData] = useState<BarData | null>(null);
  const [failure, setFailure] = useState<string | null>(null);
  const [config, setConfig] = useState<ChannelConfigEntry[]>([]);
  const [rate, setRate] = useState(1);
  const [snapshot, setSnapshot] = useState<CompositeWaveformDebugSnapshot | null>(null);
  const [commits, setCommits] = useState<VolumeCommit[]>([]);
  const audioRef = useRef<HTMLAudioElement | null>(null);

  useEffect(() => {
    let live = true;
    (async () => {
      const transcript = await getTranscript(transcriptId);
      if (!transcript) throw `no transcript ${transcriptId}`;
      const files = readChannelFiles(transcript.channelFiles) ?? {};
      const stored = await getWaveformPeaks(transcriptId).catch(() => null);
      const mainSrc = await getPlayableAudioUrl(transcript);
      return {
        transcript,
        channelFiles: { allMixPath: files.allMixPath, channelPaths: files.channelPaths ?? [] },
        rows: [],
        peaks: isValidPeaks(stored) ? toFloat32Peaks(stored) : undefined,
        mainSrc,
      };
    })().then(
      (next) => live && setData(next),
      (reason: unknown) => live && setFailure(String(reason)),
    );
    return () => {
      live = false;
    };
  }, [transcriptId]);

  const onAudioRef = useCallback((element: HTMLAudioElement | null) => {
    audioRef.current = element;
  }, []);

  useEffect(() => {
    document.documentElement.style.setProperty('--app-navbar-height', '64px');
  }, []);

  if (failure) return <Failure text={failure} />;
  if (!data) return null;
  return (
    <div
      data-testid="sticky-bar-piece"
      data-channel-config={JSON.stringify(config)}
      data-playback-rate={rate}
      data-commits={JSON.stringify(commits)}
      className="w-[1100px]"
    >
      <nav className="sticky top-0 z-(--layer-navbar) flex h-16 items-center bg-slate-800 px-4 text-slate-100">Navigation</nav>
      <StickyProofreaderBar
        audioSrc={data.mainSrc ?? undefined}
        filename={data.transcript.filename}
        playbackRate={rate}
        onPlaybackRateChange={setRate}
        onAudioRef={onAudioRef}
        audioRef={audioRef}
        duration={data.peaks?.duration ?? 0}
        peaks={data.peaks}
        transcript={data.transcript}
        channelFiles={data.channelFiles}
        channelPeaks={data.transcript.channelPeaksJson}
        channelConfig={config}
        onChannelConfigChange={setConfig}
        onChannelVolumeCommit={(commit) => setCommits((list) => [...list, commit])}
        onCompositeWaveformDebug={setSnapshot}
      />
      <div className="flex flex-col gap-4 p-4 text-slate-100">
        <PeaksInspector snapshot={snapshot} />
        {/* Enough page under the bar to scroll it under the navigation. */}
        <div className="h-[1600px]" data-testid="page-text">
          Transcript text
        </div>
      </div>
    </div>
  );
}

// ---- The proofreader's header, exports, clean-up and reference comparison ----

interface ProofreaderToolsData {
  transcript: Transcript;
  chunks: AudioChunkRow[];
}

const wordsOfRecord = (transcript: Transcript): EditorWord[] => {
  const parsed: unknown = JSON.parse(transcript.rawJson ?? '[]');
  return Array.isArray(parsed) ? (parsed as EditorWord[]) : [];
};

// The header facts and the export menu as the navigation bar shows them, with
// the "Text cleanup" and "Debug" tabs beside, on a stored transcript's words.
function ProofreaderToolsPiece({ transcriptId }: { transcriptId: string }) {
  const [data, setData] = useState<ProofreaderToolsData | null>(null);
  const [words, setWords] = useState<EditorWord[]>([]);
  const [failure, setFailure] = useState<string | null>(null);
  const header = usePageHeader((h) => h);

  useEffect(() => {
    let live = true;
    (async () => {
      const transcript = await getTranscript(transcriptId);
      if (!transcript) throw `no transcript ${transcriptId}`;
      return { transcript, chunks: await getAudioChunks(transcriptId) };
    })().then(
      (next) => {
        if (!live) return;
        setData(next);
        setWords(wordsOfRecord(next.transcript));
      },
      (reason: unknown) => live && setFailure(String(reason)),
    );
    return () => {
      live = false;
    };
  }, [transcriptId]);

  const paragraphs = useMemo(() => paragraphsOf(words), [words]);
  const speakerLabel = useCallback((word: EditorWord) => displaySpeakerLabel(word.speaker), []);
  const settings = useProofreaderHeader({ transcript: data?.transcript ?? null, words, paragraphs, speakerLabel, chunks: data?.chunks });

  if (failure) return <Failure text={failure} />;
  if (!data) return null;
  return (
    <div data-testid="proofreader-tools-piece" data-words={JSON.stringify(words.map((word) => word.word))} className="flex w-[1000px] flex-col gap-4 p-4">
      <header className="flex items-center gap-3 bg-slate-900 p-2">
        <span data-testid="header-title">{header.title}</span>
        <span data-testid="header-duration">{header.duration}</span>
        <span data-testid="header-uploaded">{header.uploadedAt}</span>
        <span data-testid="header-status">{header.status}</span>
        <NavbarExportMenu label={header.exportMenuLabel} actions={header.exportActions} />
      </header>
      <TextCleanupPanel words={words} selection={null} onApplyWords={setWords} />
      <ReferenceComparePanel transcript={data.transcript} words={words} exportText={templateText(paragraphs, settings)} />
    </div>
  );
}

// ---- The proofreader's keys, palette, laser pointer, selection menu and volume prompts ----

interface ProofreaderKeysPieceProps {
  transcriptId: string;
  /** The page's words on the recording's timeline. */
  words: EditorWord[];
}

/** One action the page was asked for, as the piece records it. */
export interface PageActionCall {
  action: string;
  args: unknown[];
}

// The proofreader page's keyboard layer over the sticky bar: the document
// hotkeys, the window's palette shortcut, the palette with the page's
// actions, the laser pointer, and the selection menu around the transcript
// column with a text field standing in for the editor. The page's actions
// are recorded in `data-calls`; the volume prompts open from two buttons.
function ProofreaderKeysPiece({ transcriptId, words }: ProofreaderKeysPieceProps) {
  const [data, setData] = useState<BarData | null>(null);
  const [failure, setFailure] = useState<string | null>(null);
  const [config, setConfig] = useState<ChannelConfigEntry[]>([]);
  const [rate, setRate] = useState(1);
  const [paletteOpen, setPaletteOpen] = useState(false);
  const [laserOn, setLaserOn] = useState(false);
  const [listenTrail, setListenTrail] = useState(true);
  const [wordTimings, setWordTimings] = useState(false);
  const [mixerExpanded, setMixerExpanded] = useState(false);
  const [checkpoints, setCheckpoints] = useState<{ id: string; time: number }[]>([]);
  const [calls, setCalls] = useState<PageActionCall[]>([]);
  const [volumePrompt, setVolumePrompt] = useState<'change' | 'saved' | null>(null);
  const audioRef = useRef<HTMLAudioElement | null>(null);

  useEffect(() => {
    let live = true;
    (async () => {
      const transcript = await getTranscript(transcriptId);
      if (!transcript) throw `no transcript ${transcriptId}`;
      const files = readChannelFiles(transcript.channelFiles) ?? {};
      const stored = await getWaveformPeaks(transcriptId).catch(() => null);
      return {
        transcript,
        channelFiles: { allMixPath: files.allMixPath, channelPaths: files.channelPaths ?? [] },
        rows: [],
        peaks: isValidPeaks(stored) ? toFloat32Peaks(stored) : undefined,
        mainSrc: await getPlayableAudioUrl(transcript),
      };
    })().then(
      (next) => live && setData(next),
      (reason: unknown) => live && setFailure(String(reason)),
    );
    return () => {
      live = false;
    };
  }, [transcriptId]);

  useEffect(() => {
    document.documentElement.style.setProperty('--app-navbar-height', '64px');
  }, []);

  const record = useCallback((action: string, ...args: unknown[]) => setCalls((list) => [...list, { action, args }]), []);
  const onAudioRef = useCallback((element: HTMLAudioElement | null) => {
    audioRef.current = element;
  }, []);
  const toggleListenTrail = useCallback(() => setListenTrail((on) => !on), []);
  const toggleWordTimings = useCallback(() => setWordTimings((on) => !on), []);
  const togglePalette = useCallback(() => setPaletteOpen((open) => !open), []);
  usePaletteShortcut(togglePalette);

  if (failure) return <Failure text={failure} />;
  if (!data) return null;
  return (
    <div
      data-testid="proofreader-keys-piece"
      data-calls={JSON.stringify(calls)}
      data-playback-rate={rate}
      data-listen-trail={listenTrail}
      data-word-timings={wordTimings}
      data-mixer-expanded={mixerExpanded}
      data-checkpoints={JSON.stringify(checkpoints.map((checkpoint) => checkpoint.time))}
      className="w-[1100px]"
    >
      <nav className="sticky top-0 z-(--layer-navbar) flex h-16 items-center bg-slate-800 px-4 text-slate-100">Navigation</nav>
      <StickyProofreaderBar
        audioSrc={data.mainSrc ?? undefined}
        filename={data.transcript.filename}
        playbackRate={rate}
        onPlaybackRateChange={setRate}
        onAudioRef={onAudioRef}
        audioRef={audioRef}
        duration={data.peaks?.duration ?? 0}
        peaks={data.peaks}
        transcript={data.transcript}
        channelFiles={data.channelFiles}
        channelPeaks={data.transcript.channelPeaksJson}
        channelConfig={config}
        onChannelConfigChange={setConfig}
        commandPaletteOpen={paletteOpen}
        mixerExpanded={mixerExpanded}
        onMixerExpandedChange={setMixerExpanded}
        listenTrailEnabled={listenTrail}
        onListenTrailToggle={toggleListenTrail}
      />
      <ProofreaderHotkeys words={words} onToggleListenTrail={toggleListenTrail} onToggleWordTimings={toggleWordTimings} />
      <SelectionContextMenu
        localWords={words}
        onCopyQA={(range) => record('copyQA', range)}
        onConvertQA={(range) => record('convertQA', range)}
        onRetranscribeMixRange={(range) => record('retranscribeMix', range)}
        onRetranscribeChannelRange={(index, range) => record('retranscribeChannel', index, range)}
        retranscribeChannelOptions={config.map((entry) => ({ index: entry.index, label: entry.label }))}
        listenTrailEnabled={listenTrail}
        onRemoveProofForRange={(range) => record('removeProof', range)}
        onRenameSpeakerForTimeRange={(range, label) => record('renameSpeaker', range, label)}
      >
        <div className="flex flex-col gap-3 p-4 pr-24 text-slate-100">
          <p data-testid="page-text" className="leading-7">
            {words.map((word, i) => (
              <span key={i} data-word-index={i} className="mr-1">
                {word.word}
              </span>
            ))}
          </p>
          <textarea data-testid="editor-field" aria-label="Editor" className="h-20 w-96 bg-slate-900 p-2 text-sm" defaultValue="typed text" />
          <div className="flex gap-2">
            <button type="button" className="rounded bg-slate-700 px-2 py-1 text-xs" onClick={() => setVolumePrompt('change')}>
              Show volume prompt
            </button>
            <button type="button" className="rounded bg-slate-700 px-2 py-1 text-xs" onClick={() => setVolumePrompt('saved')}>
              Show volume hint
            </button>
          </div>
          <div className="h-[1200px]" />
        </div>
      </SelectionContextMenu>
      <CommandPalette
        open={paletteOpen}
        onClose={() => setPaletteOpen(false)}
        checkpoints={checkpoints}
        onAddCheckpoint={(time) => setCheckpoints((list) => [...list, { id: `cp-${list.length}`, time }])}
        onToggleInsights={() => record('toggleInsights')}
        onToggleDebugCompare={() => record('toggleDebugCompare')}
        onExpandChannelMixer={() => {
          setMixerExpanded(true);
          setPaletteOpen(false);
        }}
        onOpenTextCleanup={() => record('openTextCleanup')}
        onCopySelectionQA={(range) => record('copySelectionQA', range)}
        onConvertSelectionQA={(range) => record('convertSelectionQA', range)}
        onConfirmWordSelection={(range) => record('confirmWordSelection', range)}
        laserPointerOn={laserOn}
        onToggleLaserPointer={() => setLaserOn((on) => !on)}
        wordTimingsOn={wordTimings}
        onToggleWordTimings={toggleWordTimings}
      />
      <LaserPointer enabled={laserOn} onEnabledChange={setLaserOn} />
      <VolumeChangePrompt
        open={volumePrompt === 'change'}
        channelLabel="Channel 2"
        gainPercent={164.6}
        deltaPercent={64.6}
        onJustListening={() => setVolumePrompt(null)}
        onRetranscribe={() => {
          record('volumeRetranscribe');
          setVolumePrompt(null);
        }}
      />
      <VolumeSavedHint
        open={volumePrompt === 'saved'}
        channelLabel="Channel 2"
        gainPercent={164.6}
        onDismiss={() => setVolumePrompt(null)}
        onRetranscribe={() => {
          record('volumeRetranscribe');
          setVolumePrompt(null);
        }}
      />
    </div>
  );
}

// ---- Matter details: the case facts, their analysis and the matter panel ----

// The provider and panel on a stored transcript, wired as the proofreader
// wires them: the record in state, and the re-read handing back the fresh one.
function MatterPiece({ transcriptId }: { transcriptId: string }) {
  const [record, setRecord] = useState<Transcript | null>(null);
  const [failure, setFailure] = useState<string | null>(null);

  useEffect(() => {
    let live = true;
    getTranscript(transcriptId).then(
      (found) => live && (found ? setRecord(found) : setFailure(`no transcript ${transcriptId}`)),
      (reason: unknown) => live && setFailure(String(reason)),
    );
    return () => {
      live = false;
    };
  }, [transcriptId]);

  const operations = useMemo<MatterIntelOperations>(
    () => ({
      ...matterIntelCommands,
      reloadTranscript: async (id) => {
        const fresh = await getTranscript(id);
        if (fresh) setRecord(fresh);
        return fresh;
      },
    }),
    [],
  );

  if (failure) return <Failure text={failure} />;
  if (!record) return null;
  return (
    <div data-testid="matter-piece" className="h-[900px] w-[1000px]">
      <MatterIntelProvider transcript={record} operations={operations}>
        <MatterPanel />
      </MatterIntelProvider>
    </div>
  );
}

// ---- The proofreader's speaker, paragraph and channel operations ----

/** What the operations host hands the test as window.kivOpsHost. */
export interface OpsHost {
  words(): EditorWord[];
  /** Every list the page's save was given, in order. */
  saves: EditorWord[][];
  /** Each level report that reached SmartAudioChannels, with the shared state's isPlaying at that moment. */
  reports: { levels: number[]; globalTime: number; playing: boolean; isPlaying: boolean }[];
}

declare global {
  interface Window {
    kivOpsHost?: OpsHost;
  }
}

interface SpeakerChannelOpsProps {
  transcriptId: string;
  /** The words; without them the record's own. */
  words?: EditorWord[];
  /** The option "kiv-proofreader-smart-audio-chs". */
  smartAudio?: boolean;
  /** "single-file" plays the four-channel recording itself through the splitter, whose outputs report live levels. */
  mode?: 'per-file' | 'single-file';
}

// The sticky bar over a host that holds the words and the channel
// configuration as the proofreader page does, saving through the real
// update_transcript_data, with the "Structure" panels and the boost box.
function SpeakerChannelOpsPiece({ transcriptId, words: given, smartAudio = false, mode = 'per-file' }: SpeakerChannelOpsProps) {
  const [data, setData] = useState<BarData | null>(null);
  const [failure, setFailure] = useState<string | null>(null);
  const [words, setWords] = useState<EditorWord[]>(given ?? []);
  const [config, setConfig] = useState<ChannelConfigEntry[]>([]);
  const audioRef = useRef<HTMLAudioElement | null>(null);
  const latest = useRef(words);
  latest.current = words;
  const host = useRef<OpsHost | null>(null);
  if (!host.current) {
    host.current = { words: () => latest.current, saves: [], reports: [] };
    window.kivOpsHost = host.current;
  }

  useEffect(() => {
    let live = true;
    (async () => {
      const transcript = await getTranscript(transcriptId);
      if (!transcript) throw `no transcript ${transcriptId}`;
      const files = readChannelFiles(transcript.channelFiles) ?? {};
      const single = mode === 'single-file';
      if (single && !transcript.fileUrl) throw `no recording on ${transcriptId}`;
      const channelFiles = single ? { allMixPath: transcript.fileUrl ?? undefined, channelPaths: [] } : { allMixPath: files.allMixPath, channelPaths: files.channelPaths ?? [] };
      return { transcript, channelFiles, rows: [], mainSrc: await getPlayableAudioUrl(transcript) };
    })().then(
      (next) => {
        if (!live) return;
        setData(next);
        if (!given) setWords(wordsOfRecord(next.transcript));
      },
      (reason: unknown) => live && setFailure(String(reason)),
    );
    return () => {
      live = false;
    };
  }, [transcriptId, given, mode]);

  // The page's save: the list becomes the page's and is stored.
  const save = useCallback(
    async (list: EditorWord[]) => {
      host.current!.saves.push(list);
      setWords(list);
      const text = list.map((word) => word.word).join(' ');
      await updateTranscriptData(transcriptId, text, JSON.stringify(list), text);
    },
    [transcriptId],
  );
  const sync = useAudioSyncStore();
  const speakers = useSpeakerOperations({ words, channelConfig: config, save });
  const channels = useChannelOperations({
    transcriptId: data ? transcriptId : null,
    channelFiles: data?.channelFiles,
    words,
    setWords,
    save,
    channelConfig: config,
    setChannelConfig: setConfig,
  });
  const smart = useSmartAudioChannels({ enabled: smartAudio, channelConfig: config, words, save });
  const onLevels = useCallback(
    (levels: number[], at: { globalTime: number; playing: boolean }) => {
      host.current!.reports.push({ levels, ...at, isPlaying: sync.get().isPlaying });
      smart.onChannelLevels(levels, at);
    },
    [smart, sync],
  );
  const onAudioRef = useCallback((element: HTMLAudioElement | null) => {
    audioRef.current = element;
  }, []);
  // No navigation bar above: the sticky bar sits at the top.
  useLayoutEffect(() => {
    document.documentElement.style.setProperty('--app-navbar-height', '0px');
  }, []);

  if (failure) return <Failure text={failure} />;
  if (!data) return null;
  return (
    <div
      data-testid="speaker-channel-ops-piece"
      data-words={JSON.stringify(words.map(({ word, start, speaker, channel }) => ({ word, start, speaker, channel })))}
      data-channel-config={JSON.stringify(config)}
      className="w-[1100px]"
    >
      <StickyProofreaderBar
        audioSrc={data.mainSrc ?? undefined}
        filename={data.transcript.filename}
        onAudioRef={onAudioRef}
        audioRef={audioRef}
        transcript={data.transcript}
        channelFiles={data.channelFiles}
        channelPeaks={data.transcript.channelPeaksJson}
        channelConfig={config}
        onChannelConfigChange={channels.changeChannelConfig}
        onChannelVolumeCommit={channels.commitVolume}
        onChannelLevelsChange={onLevels}
      />
      <div className="flex flex-col gap-4 p-4 text-slate-100">
        <SuggestedSpeakerSplit stepResults={data.transcript.stepResults} words={words} channelConfig={config} onSplitAt={speakers.splitAt} />
        <ParagraphActionsPanel paragraphs={speakers.paragraphs} onSplitAt={speakers.splitAt} onMergeWithNext={speakers.mergeWithNext} />
        <ChannelBoostBox channels={config} boost={channels.boost} />
        <ol data-testid="paragraphs">
          {speakers.paragraphs.map((paragraph) => (
            <li key={`${paragraph.start}-${paragraph.speaker}`}>
              {paragraph.speaker}: {paragraph.words.map((word) => word.word).join(' ')}
            </li>
          ))}
        </ol>
      </div>
    </div>
  );
}

export const pieces: Record<string, ComponentType<PieceProps>> = {
  // The matter panel and its provider on a stored transcript.
  Matter: piece(MatterPiece),
  // The proofreader's header and export menu with the clean-up and comparison tabs.
  ProofreaderTools: piece(ProofreaderToolsPiece),
  ProofreaderControlBar: piece(ControlBarPiece),
  StickyProofreaderBar: piece(StickyBarPiece),
  SelectionPreviewDialog: piece(SelectionPreviewPiece),
  MixChunkSourceSwitch: piece(MixChunkPiece),
  // Waveform views
  WaveformBar: piece(WaveformBarPiece),
  CompositeChannelWaveform: piece(CompositePiece),
  // The editor benchmark's surfaces on generated transcripts (bench/editor).
  EditorBench: piece(EditorBenchPiece),
  // The transcript surface's benchmark (bench/editor/surface.ts).
  SurfaceBench: piece(SurfaceBenchPiece),
  // The transcript surface under a recording host.
  UnifiedTranscript: piece(EditorSurfacePiece),
  // The proofreader's speaker, paragraph and channel operations on a host holding words and configuration.
  SpeakerChannelOps: piece(SpeakerChannelOpsPiece),
  // The proofreader's keys, palette, laser pointer and selection menu over the sticky bar.
  ProofreaderKeys: piece(ProofreaderKeysPiece),
};
