// The page of /transcripts/:id: one transcript proofread against its audio.
// It is mounted afresh for each transcript, so nothing of a previous one
// survives, and the work it started checks `alive` before writing state.
// The page composes: its hooks hold the state and the operations, the views
// show them.

import { type ComponentProps, useEffect, useMemo, useState } from 'react';
import { useParams } from 'react-router';
import { PageError, PageLoading } from '../../components';
import type { Transcript } from '../../core/commandTypes';
import { getTranscript } from '../../core/desktopCommands';
import { useStore } from '../../core/pageStore';
import { resetToolsPanel } from '../../core/pageStores';
import {
  AudioSyncProvider,
  type CompositeWaveformDebugSnapshot,
  MixChunkSourceSwitch,
  ReviewInsightsDrawer,
  SelectionPreviewDialog,
  type TimeRange,
} from '../../playback';
import { adminModeStore } from '../../sync';
import { isBrowserSampleId } from '../../transcript';
import { ChannelNamingGate } from '../channels/ChannelNamingGate';
import { usePlayheadChannelHint } from '../channels/useSmartAudioChannels';
import { VolumeChangePrompt, VolumeSavedHint } from '../channels/VolumePrompts';
import { CommandPalette } from '../commands/CommandPalette';
import { LaserPointer } from '../commands/LaserPointer';
import { ProofreaderHotkeys } from '../commands/ProofreaderHotkeys';
import { SelectionContextMenu } from '../commands/SelectionContextMenu';
import type { WordDocument, WordDocumentState } from '../document';
import { wordsFromRawJson } from '../document/proofreaderWords';
import { UnifiedTranscript } from '../surface/UnifiedTranscript';
import { matterIntelCommands, MatterIntelProvider, type MatterIntelOperations } from '../tools/MatterIntelProvider';
import { MatterPanel } from '../tools/MatterPanel';
import { AltToast } from './AltToast';
import { AudioUnavailableBanner, ProcessingNote, ProgressStrip, RecordingTimeNotice, RunErrorBanner } from './PageBanners';
import { PageStickyBar } from './PageStickyBar';
import { PageToolsPanel } from './PageToolsPanel';
import { isFinalStatus, LOADING_TEXT, NOT_FOUND_TEXT, runFailureText } from './proofreaderModel';
import { useAlternatives } from './useAlternatives';
import { usePageOverlays } from './usePageOverlays';
import { usePageSwitches } from './usePageSwitches';
import { usePageToolsPanel } from './usePageToolsPanel';
import { type ProofreaderMedia, useProofreaderAudio } from './useProofreaderAudio';
import { useProofreaderChannels } from './useProofreaderChannels';
import { useProofreaderHeader } from './useProofreaderHeader';
import { useProofreaderRecord } from './useProofreaderRecord';
import { useRangeOperations } from './useRangeOperations';
import { useRecordSpans } from './useRecordSpans';
import { useReviewMetadata } from './useReviewMetadata';
import { useWordClick } from './useWordClick';
import { useWordEditing } from './useWordEditing';

const NO_SELECTIONS: never[] = [];
const selectWords = (state: WordDocumentState) => state.words;
const selectAdmin = (mode: { allowed: boolean; enabled: boolean }) => mode.allowed && mode.enabled;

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

  // While no record is loaded the navigation bar offers no tools; on leaving, the store keeps none of the page's values.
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

function ProofreaderBody({ transcriptId, record, media }: { transcriptId: string; record: Transcript; media: ProofreaderMedia }) {
  const sample = isBrowserSampleId(transcriptId);
  const { alive } = media;
  const audio = useProofreaderAudio(media);
  const editing = useWordEditing({
    transcriptId,
    sample,
    rawJson: record.rawJson ?? '',
    recordDuration: record.duration,
    alive,
    audioRef: audio.audioRef,
    chunkStartRef: audio.chunkStartRef,
  });
  // The list as laid out: a confirmation of the listen trail leaves it as it is, so the page does not render again for one.
  const { layout } = editing;
  const review = useReviewMetadata(transcriptId, record, sample);
  const switches = usePageSwitches();
  const chans = useProofreaderChannels({ transcriptId, sample, record, editing, smartAudio: switches.smartAudio });
  const { channels, speakers } = chans;
  const spans = useRecordSpans(record, media, layout, review.scheduledStartAt);
  const alternatives = useAlternatives({ fileUrl: record.fileUrl, alive, channels: chans, review, editing });
  const range = useRangeOperations({ transcriptId, previewSource: chans.channelFiles.allMixPath ?? record.fileUrl, alive, editing });
  const onWordClick = useWordClick();
  const overlays = usePageOverlays();
  const [snapshot, setSnapshot] = useState<CompositeWaveformDebugSnapshot | null>(null);

  const saveState = editing.saveStatus.kind === 'saving' ? 'saving' : editing.saveStatus.kind === 'error' ? 'failed' : 'idle';
  const templateSettings = useProofreaderHeader({
    transcript: record,
    words: layout,
    readWords: editing.readWords,
    paragraphs: speakers.paragraphs,
    speakerLabel: speakers.speakerLabel,
    chunks: media.chunks,
    recordingStart: review.scheduledStartAt,
    saveState,
    settle: editing.settleEdits,
  });
  const admin = useStore(adminModeStore, selectAdmin);
  const tools = usePageToolsPanel(record.filename, admin);
  const playheadChannel = usePlayheadChannelHint(chans.smart.activity, spans.volumeSeries, spans.volumeHintDuration);

  const { mixChunks } = audio;
  const processing = !isFinalStatus(record.status);
  const runFailure = runFailureText(record);
  const retranscribeMix = (bounds: TimeRange) => void alternatives.retranscribe(bounds, null);

  return (
    <div className="flex min-h-full flex-col" data-testid="proofreader-page">
      {mixChunks.length > 0 && (
        <MixChunkSourceSwitch mixChunks={mixChunks} audioRef={audio.audioRef} currentMixChunkIndex={audio.mixIndex} setCurrentMixChunkIndex={audio.setMixIndex} />
      )}
      <ProofreaderHotkeys words={layout} onToggleListenTrail={switches.toggleListenTrail} onToggleWordTimings={switches.toggleWordTimings} onUndo={editing.undoWords} onRedo={editing.redoWords} onApplyWords={range.applyWords} />
      {runFailure && <RunErrorBanner text={runFailure} />}
      {media.audioMessage && <AudioUnavailableBanner message={media.audioMessage} onRetry={audio.retryAudio} />}
      {processing && <ProgressStrip record={record} />}
      <PageStickyBar
        record={record}
        media={media}
        audio={audio}
        editing={editing}
        review={review}
        switches={switches}
        channels={chans}
        spans={spans}
        overlays={overlays}
        onRetranscribeSelection={retranscribeMix}
        onWaveformDebug={setSnapshot}
      />
      {tools.open && (
        <PageToolsPanel
          tab={tools.tab}
          onTab={tools.setTab}
          onClose={tools.close}
          admin={admin}
          record={record}
          media={media}
          onRetryAudio={audio.retryAudio}
          editing={editing}
          review={review}
          switches={switches}
          channels={chans}
          templateSettings={templateSettings}
          snapshot={snapshot}
        />
      )}
      <VolumeChangePrompt {...channels.volumePrompt} />
      <VolumeSavedHint {...channels.volumeHint} />
      <ChannelNamingGate {...channels.namingGate} />
      <CommandPalette
        open={overlays.paletteOpen}
        onClose={overlays.closePalette}
        checkpoints={review.checkpoints}
        onAddCheckpoint={(time) => review.addCheckpoint(time)}
        onToggleInsights={overlays.toggleDrawer}
        onToggleDebugCompare={tools.toggleDebug}
        onExpandChannelMixer={() => {
          overlays.setMixerExpanded(true);
          overlays.closePalette();
        }}
        onOpenTextCleanup={() => {
          tools.openTab('textTools');
          overlays.closePalette();
        }}
        onCopySelectionQA={range.copyAsQa}
        onConvertSelectionQA={range.computeConvertToQa}
        onConfirmWordSelection={range.computeConfirm}
        onApplyWords={range.applyWords}
        laserPointerOn={overlays.laserOn}
        onToggleLaserPointer={overlays.toggleLaser}
        wordTimingsOn={switches.wordTimings}
        onToggleWordTimings={switches.toggleWordTimings}
        onUndo={editing.undoWords}
        canUndo={editing.canUndo}
        onRedo={editing.redoWords}
        canRedo={editing.canRedo}
      />
      <LaserPointer enabled={overlays.laserOn} onEnabledChange={overlays.setLaserOn} />
      {range.preview && (
        <SelectionPreviewDialog src={range.preview.src} range={range.preview.range} anchor={range.preview.anchor} mixPeaks={media.mixPeaks ?? undefined} onClose={range.closePreview} />
      )}
      <MatterPanel />
      <ReviewInsightsDrawer
        open={overlays.drawerOpen}
        onToggle={overlays.toggleDrawer}
        showTrigger={false}
        checkpoints={review.checkpoints}
        onCheckpointsChange={review.storeCheckpoints}
        selections={NO_SELECTIONS}
        onSelectionsChange={() => {}}
        overtalkRegions={spans.overtalkRegions}
        audioTimeToLocalTime={spans.audioTimeToLocalTime}
      />
      <section className="mx-auto w-full max-w-5xl flex-1 px-4 py-4" data-testid="proofreader-transcript">
        {processing && <ProcessingNote record={record} />}
        <SelectionContextMenu
          localWords={layout}
          readWords={editing.readWords}
          onCopyQA={range.copyAsQa}
          onConvertQA={range.computeConvertToQa}
          onOpenSelectionPreview={({ range: bounds, anchor }) => void range.openSelectionPreview(bounds, anchor)}
          onRetranscribeMixRange={retranscribeMix}
          onRetranscribeChannelRange={(index, bounds) => void alternatives.retranscribe(bounds, index)}
          retranscribeChannelOptions={chans.channelOptions}
          listenTrailEnabled={switches.listenTrail}
          onRemoveProofForRange={range.computeRemoveProof}
          onRenameSpeakerForTimeRange={range.computeRenameRange}
          onApplyWords={range.applyWords}
        >
          <FollowingTranscript
            document={editing.doc}
            setLocalWords={editing.setLocalWords}
            onWordsChange={(next) => void editing.saveWords(next)}
            speakerParagraphs={speakers.paragraphs}
            enabledChannelIndices={chans.enabledChannelIndices}
            channelLabels={channels.channelLabels}
            onSpeakerRenameFromTranscript={channels.renameFromTranscript}
            playheadChannelHint={playheadChannel}
            listenTrailEnabled={switches.listenTrail}
            showWordTimings={switches.wordTimings}
            linkWaveformToVisibleTranscript={switches.linkWaveform}
            onWordClick={onWordClick}
          />
        </SelectionContextMenu>
      </section>
      {alternatives.toast && (
        <AltToast alt={alternatives.toast} onUse={alternatives.acceptAlt} onView={alternatives.viewAlternative} onDismiss={alternatives.dropAlternative} />
      )}
      <RecordingTimeNotice filename={record.filename} currentStartTime={review.scheduledStartAt} onAccept={review.storeStart} />
    </div>
  );
}

/**
 * The surface with the list as it stands now, confirmations included: its
 * commits and its listen trail build on that list. It alone renders again
 * for a confirmation; the page around it renders from the layout.
 */
function FollowingTranscript(props: Omit<ComponentProps<typeof UnifiedTranscript>, 'words' | 'document'> & { document: WordDocument }) {
  const words = useStore(props.document, selectWords);
  return <UnifiedTranscript {...props} words={words} />;
}
