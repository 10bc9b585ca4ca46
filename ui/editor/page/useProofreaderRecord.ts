// The proofreader's record and media: the transcript media loader of the
// playback panels (record, chunks, mix and channel peaks), with what only this
// page adds: the browser sample served from the page, the polling while the
// transcript is processed, and the playable address with its repair.

import { useCallback, useEffect, useMemo, useRef, useState } from 'react';
import type { Transcript } from '../../core/commandTypes';
import { ensureTrmPlaybackAssets, getTranscript } from '../../core/desktopCommands';
import { browserSampleAudioUrl, createBrowserSampleMixPeaks, createBrowserSampleTranscript, isBrowserSampleId } from '../../transcript';
import { getPlayableAudioUrl, type LocalMedia, useTranscriptMedia } from '../../playback';
import { AUDIO_MISSING_TEXT, AUDIO_UNRESOLVED_TEXT, isFinalStatus, LOAD_FAILED_TEXT, logArtifactCheck, NOT_FOUND_TEXT, POLL_MS } from './proofreaderModel';

export function useProofreaderRecord(transcriptId: string) {
  const sample = isBrowserSampleId(transcriptId);
  const local = useMemo<LocalMedia | null>(
    () => (sample ? { record: createBrowserSampleTranscript(), mixPeaks: createBrowserSampleMixPeaks() } : null),
    [sample],
  );
  const media = useTranscriptMedia(transcriptId, {
    notFoundText: NOT_FOUND_TEXT,
    loadFailedText: LOAD_FAILED_TEXT,
    withChunks: true,
    local,
    onLoaded: logArtifactCheck,
    resolveFileUrl: false,
    channelFailureLevel: 'warn',
  });
  const { record, setRecord, chunkMap, reload, alive, audioKey } = media;
  const [audioUrl, setAudioUrl] = useState<string | null>(null);
  const [audioMessage, setAudioMessage] = useState<string | null>(null);

  // Polling until the processing ends.
  const status = record?.status;
  useEffect(() => {
    if (sample || !record || isFinalStatus(status)) return;
    const timer = setInterval(() => {
      getTranscript(transcriptId)
        .then((found) => found && alive.current && setRecord(found))
        .catch(() => {});
    }, POLL_MS);
    return () => clearInterval(timer);
    // The record itself changes on every read; the polling follows its status.
  }, [transcriptId, status, sample, !record]);

  // Playable audio. An address the audio element could not load says what a
  // missing address says, until a retry asks again: re-reading the same
  // address for a changed record does not reload the element.
  const shownUrl = useRef<string | null>(null);
  const failedUrl = useRef<string | null>(null);
  const failedText = useRef(AUDIO_MISSING_TEXT);
  const firstMixPath = chunkMap.mixChunks[0]?.filePath;
  const resolveAudio = useCallback(
    async (from: Transcript, missingText: string) => {
      let url = await getPlayableAudioUrl(from, firstMixPath ? { preferredPath: firstMixPath } : {});
      if (!url) {
        try {
          const repair = await ensureTrmPlaybackAssets(transcriptId);
          if (repair?.repaired) {
            const again = await reload();
            if (again) url = await getPlayableAudioUrl(again, firstMixPath ? { preferredPath: firstMixPath } : {});
          }
        } catch (reason) {
          console.warn('[kiv:fe] ensureTrmPlaybackAssets', reason);
        }
      }
      if (!alive.current) return;
      shownUrl.current = url;
      failedText.current = missingText;
      setAudioUrl(url);
      setAudioMessage(url && url !== failedUrl.current ? null : missingText);
    },
    [transcriptId, firstMixPath, reload, alive],
  );

  /** The audio element failed to load the page's address (a missing file, an unreadable format). */
  const audioFailed = useCallback(() => {
    if (!alive.current || !shownUrl.current) return;
    failedUrl.current = shownUrl.current;
    setAudioMessage(failedText.current);
  }, [alive]);

  const latestRecord = useRef(record);
  latestRecord.current = record;
  useEffect(() => {
    const current = latestRecord.current;
    if (!current) return;
    if (sample) {
      shownUrl.current = browserSampleAudioUrl();
      setAudioUrl(shownUrl.current);
      return;
    }
    void resolveAudio(current, AUDIO_MISSING_TEXT);
  }, [audioKey, resolveAudio, sample]);

  const retryAudio = useCallback(async () => {
    failedUrl.current = null;
    let fresh = latestRecord.current;
    try {
      const repair = await ensureTrmPlaybackAssets(transcriptId);
      if (repair?.repaired) fresh = (await reload()) ?? fresh;
    } catch (reason) {
      console.warn('[kiv:fe] ensureTrmPlaybackAssets', reason);
    }
    if (fresh) await resolveAudio(fresh, AUDIO_UNRESOLVED_TEXT);
  }, [transcriptId, reload, resolveAudio]);

  return {
    record,
    setRecord,
    loading: media.loading,
    error: media.error,
    chunks: media.chunks,
    chunkMap,
    audioUrl,
    audioMessage,
    audioFailed,
    retryAudio,
    mixPeaks: media.mixPeaks,
    waveformMessage: media.waveformMessage,
    retryWaveform: media.retryWaveform,
    reload,
    alive,
  };
}
