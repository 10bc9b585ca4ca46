import { useCallback, useMemo, useRef, useState } from 'react';
import { Link, useNavigate, useParams } from 'react-router';
import { PageError, PageLoading, SourceFormatBadge } from '../components';
import type { Transcript } from '../core/commandTypes';
import { updateTranscriptReviewMetadata } from '../core/desktopCommands';
import { readChannelFiles, readChannelPeaks } from '../core/records';
import {
  type Checkpoint,
  checkpointsJson,
  detectRecordingTimeFromFileName,
  formatClockOrOffset,
  insertCheckpoint,
  isTrmPath,
  newCheckpointId,
  readCheckpoints,
} from '../transcript';
import { DirectTrmPlaybackBanner } from './DirectTrmPlaybackBanner';
import { RecordingTimeBanner } from './RecordingTimeBanner';
import { ReviewInsightsDrawer } from './ReviewInsightsDrawer';
import { TrmFileMetadataPanel } from './TrmFileMetadataPanel';
import { AudioSyncProvider } from './audioSync';
import { ChannelFilesPlayer } from './ChannelFilesPlayer';
import { SingleFilePlayer } from './SingleFilePlayer';
import { TrmWebAudioPlayer } from './TrmWebAudioPlayer';
import { useTranscriptMedia } from './transcriptMedia';
import type { ChannelFilesConfig } from './webAudioPlayback';

export const NOT_FOUND = 'Audio file not found';
export const LOAD_FAILED = 'Failed to load audio file';
export const TRANSCRIBE_ELSEWHERE = 'To transcribe this audio, go back and process it with a transcription recipe';

const NO_SELECTIONS: never[] = [];

/** The channel paths the page plays: `channelPaths` of the record's channel files, none when unreadable. */
export function recordChannelPaths(record: Pick<Transcript, 'channelFiles'> | null): string[] {
  return readChannelFiles(record?.channelFiles)?.channelPaths ?? [];
}

const durationText = (seconds: number) => `${Math.floor(seconds / 60)}m ${Math.floor(seconds % 60)}s`;

function createdText(createdAt: string | null | undefined): string {
  const at = createdAt ? new Date(createdAt) : null;
  return at && Number.isFinite(at.getTime()) ? at.toLocaleString() : 'Unknown';
}

/** The page of a listen-only recording: its player, checkpoints, start time and review panels. */
export function AudioPlayerPage() {
  const { id = '' } = useParams();
  // A provider and a page state of its own per recording.
  return (
    <AudioSyncProvider key={id}>
      <AudioPlayerView transcriptId={id} />
    </AudioSyncProvider>
  );
}

function AudioPlayerView({ transcriptId }: { transcriptId: string }) {
  const navigate = useNavigate();
  const [position, setPosition] = useState(0);
  const [checkpoints, setCheckpoints] = useState<Checkpoint[]>([]);
  const [startAt, setStartAt] = useState<string | null>(null);
  const [drawerOpen, setDrawerOpen] = useState(false);
  const [bannerClosed, setBannerClosed] = useState(false);
  const [channelConfig, setChannelConfig] = useState<ChannelFilesConfig | null>(null);
  const checkpointsRef = useRef(checkpoints);
  checkpointsRef.current = checkpoints;
  const onLoaded = useCallback((found: Transcript) => {
    setCheckpoints(readCheckpoints(found.checkpointsJson));
    setStartAt(found.scheduledStartAt ?? null);
  }, []);
  const { record, loading, error, audioUrl, mixPeaks: peaks } = useTranscriptMedia(transcriptId, {
    notFoundText: NOT_FOUND,
    loadFailedText: LOAD_FAILED,
    onLoaded,
    mixPeaksFollowRecord: true,
  });

  const filename = record?.filename ?? '';
  const detected = useMemo(() => detectRecordingTimeFromFileName(filename), [filename]);

  const startMs = startAt ? Date.parse(startAt) : NaN;
  const audioTimeToLocalTime = useCallback(
    (seconds: number) => (Number.isFinite(startMs) ? formatClockOrOffset(seconds, startMs) : formatClockOrOffset(seconds)),
    [startMs],
  );

  const storeCheckpoints = useCallback(
    (list: Checkpoint[]) => {
      checkpointsRef.current = list;
      setCheckpoints(list);
      updateTranscriptReviewMetadata(transcriptId, { checkpointsJson: checkpointsJson(list) }).catch((reason: unknown) =>
        console.error('Failed to persist checkpoints', reason),
      );
    },
    [transcriptId],
  );
  const addCheckpoint = useCallback(
    (time: number, note?: string) => {
      const checkpoint: Checkpoint = note === undefined ? { id: newCheckpointId(), time } : { id: newCheckpointId(), time, note };
      storeCheckpoints(insertCheckpoint(checkpointsRef.current, checkpoint));
    },
    [storeCheckpoints],
  );
  const storeStart = (iso: string | null) => {
    setStartAt(iso);
    updateTranscriptReviewMetadata(transcriptId, { scheduledStartAt: iso }).catch((reason: unknown) =>
      console.error('Failed to persist scheduledStartAt', reason),
    );
  };

  if (loading) {
    return <PageLoading text={'Loading audio…'} />;
  }
  if (error || !record) {
    return <PageError text={error ?? NOT_FOUND} backTo="/transcripts" backLabel="Back to List" />;
  }

  const channelPaths = recordChannelPaths(record);
  const trm = isTrmPath(record.fileUrl);
  let player = null;
  if (channelPaths.length > 0) {
    player = (
      <ChannelFilesPlayer
        channelPaths={channelPaths}
        config={channelConfig}
        currentTime={position}
        onTimeUpdate={setPosition}
        duration={record.duration}
        channelPeaks={readChannelPeaks(record.channelPeaksJson)}
        onConfigChange={setChannelConfig}
      />
    );
  } else if (trm && record.fileUrl) {
    player = <TrmWebAudioPlayer filePath={record.fileUrl} currentTime={position} onTimeUpdate={setPosition} />;
  } else if (audioUrl) {
    player = (
      <SingleFilePlayer
        audioUrl={audioUrl}
        peaks={peaks}
        duration={record.duration}
        checkpoints={checkpoints}
        onAddCheckpoint={addCheckpoint}
        onTranscribeSelection={() => window.alert(TRANSCRIBE_ELSEWHERE)}
        audioTimeToLocalTime={audioTimeToLocalTime}
      />
    );
  }

  return (
    <div className="space-y-4" data-testid="audio-player-page">
      <ReviewInsightsDrawer
        open={drawerOpen}
        onToggle={() => setDrawerOpen(!drawerOpen)}
        showTrigger={false}
        checkpoints={checkpoints}
        onCheckpointsChange={storeCheckpoints}
        selections={NO_SELECTIONS}
        onSelectionsChange={() => {}}
        audioTimeToLocalTime={audioTimeToLocalTime}
      />
      <header className="flex flex-wrap items-center gap-3">
        <h1 className="text-2xl font-semibold text-ink">{record.filename || 'Audio Player'}</h1>
        <SourceFormatBadge filepath={record.fileUrl} />
        <button type="button" className="ml-auto rounded border border-line px-3 py-1 text-sm" onClick={() => setDrawerOpen(!drawerOpen)}>
          {drawerOpen ? 'Hide Insights' : 'Show Insights'}
        </button>
        <Link to="/transcripts" className="text-sm text-blue-400 hover:underline">
          Back to List
        </Link>
      </header>
      {trm && <DirectTrmPlaybackBanner filepath={record.fileUrl} />}
      {player}
      {trm && <TrmFileMetadataPanel trmFilePath={record.fileUrl} />}
      <section aria-label="Audio Information" className="rounded-lg border border-line bg-surface p-4 text-sm text-ink">
        <h2 className="mb-2 font-semibold">Audio Information</h2>
        <dl className="space-y-1" data-testid="audio-information">
          <div className="flex gap-2">
            <dt className="text-ink-muted">Status:</dt>
            <dd>{record.status || 'AUDIO_ONLY'}</dd>
          </div>
          {record.duration !== null && record.duration !== undefined && Number.isFinite(record.duration) && (
            <div className="flex gap-2">
              <dt className="text-ink-muted">Duration:</dt>
              <dd>{durationText(record.duration)}</dd>
            </div>
          )}
          <div className="flex gap-2">
            <dt className="text-ink-muted">Created:</dt>
            <dd>{createdText(record.createdAt)}</dd>
          </div>
        </dl>
        <p className="mt-3 text-ink-muted">This audio file is in listen-only mode. To generate a transcript, you can:</p>
        <button type="button" className="mt-2 rounded bg-blue-600 px-3 py-1 font-medium text-white" onClick={() => navigate('/transcripts')}>
          Upload a new copy with transcription enabled
        </button>
      </section>
      {detected.detected && !bannerClosed && (
        <RecordingTimeBanner
          parsedTime={detected}
          currentStartTime={startAt}
          onAccept={(iso) => {
            setBannerClosed(true);
            storeStart(iso);
          }}
          onDismiss={() => setBannerClosed(true)}
        />
      )}
    </div>
  );
}
