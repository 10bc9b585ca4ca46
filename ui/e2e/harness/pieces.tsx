// The page pieces the harness can mount, by name. Each entry takes the
// test's properties as JSON and builds what the piece needs through the real
// command layer, as the page that will hold the piece does.

import { type ComponentType, useEffect, useRef, useState } from 'react';
import { EditorBenchPiece } from '../../bench/editor/EditorBenchPiece';
import type { AudioChunkRow } from '../../core/commandTypes';
import { getAudioChunks, getTranscript, getWaveformPeaks } from '../../core/desktopCommands';
import {
  getPlayableAudioUrl,
  MixChunkSourceSwitch,
  type MixPeaks,
  type ScreenPoint,
  SelectionPreviewDialog,
  type TimeRange,
  useMixChunkMap,
} from '../../playback';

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

export const pieces: Record<string, ComponentType<PieceProps>> = {
  SelectionPreviewDialog: piece(SelectionPreviewPiece),
  MixChunkSourceSwitch: piece(MixChunkPiece),
  // The editor benchmark's surfaces on generated transcripts (bench/editor).
  EditorBench: piece(EditorBenchPiece),
};
