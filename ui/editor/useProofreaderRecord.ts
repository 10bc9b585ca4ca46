// The proofreader's record and media: the load (the browser sample served
// from the page), the polling while the transcript is processed, the audio
// chunks, the playable address with its repair, and the mix and channel
// peaks. Every asynchronous step checks that its page is still open before it
// writes state; the page is mounted once per transcript.

import { useCallback, useEffect, useRef, useState } from 'react';
import type { AudioChunkRow, Transcript, WaveformPeaksDto } from '../core/commandTypes';
import {
  computeAndSaveAllChannelPeaks,
  computeAndSaveWaveformPeaks,
  computeStitchedWaveformPeaksForMixChunks,
  ensureTrmPlaybackAssets,
  getAudioChunks,
  getTranscript,
  getWaveformPeaks,
  saveWaveformPeaks,
} from '../core/desktopCommands';
import { failureText } from '../core/failureText';
import { readChannelPeaks } from '../core/records';
import { browserSampleAudioUrl, createBrowserSampleMixPeaks, createBrowserSampleTranscript, isBrowserSampleId } from '../transcript';
import { type Float32Peaks, getPlayableAudioUrl, isValidPeaks, pickWaveformSourcePath, toFloat32Peaks, useMixChunkMap } from '../playback';
import {
  AUDIO_MISSING_TEXT,
  AUDIO_UNRESOLVED_TEXT,
  isFinalStatus,
  LOAD_FAILED_TEXT,
  logArtifactCheck,
  NOT_FOUND_TEXT,
  PEAK_DURATION_TOLERANCE_SEC,
  pageChannelFiles,
  peaksForEveryChannel,
  POLL_MS,
  readWindowKey,
  STITCHED_BINS_PER_CHUNK,
  WAVEFORM_UNAVAILABLE_TEXT,
  writeWindowKey,
} from './proofreaderModel';

export const MIX_PEAK_BINS = 4000;
export const CHANNEL_PEAK_BINS = 1500;


function waveformFailure(error: unknown): string {
  const message = failureText(error);
  return message.includes('AVI') || message.includes('not supported') ? message : WAVEFORM_UNAVAILABLE_TEXT;
}

async function timed<T>(label: string, work: () => Promise<T>): Promise<T> {
  console.time(label);
  try {
    return await work();
  } finally {
    console.timeEnd(label);
  }
}

/** The per-window key of the stitched mix peaks and of the channel peaks. */
export const mixWaveKey = (id: string) => `kiv_proof_mix_wave_paths_${id}`;
export const channelPeaksKey = (id: string) => `kiv_proof_ch_peaks_paths_${id}`;

export function useProofreaderRecord(transcriptId: string) {
  const sample = isBrowserSampleId(transcriptId);
  const [record, setRecord] = useState<Transcript | null>(null);
  const [loading, setLoading] = useState(true);
  const [error, setError] = useState<string | null>(null);
  const [chunks, setChunks] = useState<AudioChunkRow[]>([]);
  const [audioUrl, setAudioUrl] = useState<string | null>(null);
  const [audioMessage, setAudioMessage] = useState<string | null>(null);
  const [mixPeaks, setMixPeaks] = useState<Float32Peaks | null>(null);
  const [waveformMessage, setWaveformMessage] = useState<string | null>(null);
  const [waveformRetry, setWaveformRetry] = useState(0);
  const alive = useRef(true);
  const channelPeaksStarted = useRef(false);
  const chunkMap = useMixChunkMap(chunks);

  useEffect(() => {
    alive.current = true;
    return () => {
      alive.current = false;
    };
  }, []);

  /** Reads the record again and replaces it when found. */
  const reload = useCallback(async (): Promise<Transcript | null> => {
    const again = await getTranscript(transcriptId);
    if (again && alive.current) setRecord(again);
    return again;
  }, [transcriptId]);

  // 1. Load.
  useEffect(() => {
    if (sample) {
      const found = createBrowserSampleTranscript();
      setRecord(found);
      setLoading(false);
      logArtifactCheck(found);
      return;
    }
    (async () => {
      try {
        const [found, rows] = await Promise.all([getTranscript(transcriptId), getAudioChunks(transcriptId).catch(() => [] as AudioChunkRow[])]);
        if (!alive.current) return;
        setChunks(rows);
        if (!found) setError(NOT_FOUND_TEXT);
        else {
          setRecord(found);
          logArtifactCheck(found);
        }
      } catch (reason) {
        console.error(LOAD_FAILED_TEXT, reason);
        if (alive.current) setError(LOAD_FAILED_TEXT);
      } finally {
        if (alive.current) setLoading(false);
      }
    })();
  }, [transcriptId, sample]);

  // 2. Polling until the processing ends.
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

  // 4. Playable audio. An address the audio element could not load says what a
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
    [transcriptId, firstMixPath, reload],
  );

  /** The audio element failed to load the page's address (a missing file, an unreadable format). */
  const audioFailed = useCallback(() => {
    if (!alive.current || !shownUrl.current) return;
    failedUrl.current = shownUrl.current;
    setAudioMessage(failedText.current);
  }, []);

  const audioRecordKey = record ? `${record.fileUrl}\n${record.channelFiles}\n${record.sourceFilePath}` : null;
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
  }, [audioRecordKey, resolveAudio, sample]);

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

  // 5. Mix peaks.
  const chunkPaths = chunkMap.mixChunks.map((chunk) => chunk.filePath).join('|');
  const chunkTotal = chunkMap.totalDurationSec > 0 ? chunkMap.totalDurationSec : undefined;
  useEffect(() => {
    const current = latestRecord.current;
    if (!current) return;
    if (sample) {
      setMixPeaks(toFloat32Peaks(createBrowserSampleMixPeaks()));
      return;
    }
    let live = true;
    const show = (peaks: WaveformPeaksDto | null) => live && alive.current && setMixPeaks(peaks ? toFloat32Peaks(peaks) : null);
    const within = (peaks: WaveformPeaksDto) => chunkTotal === undefined || Math.abs(peaks.duration - chunkTotal) <= PEAK_DURATION_TOLERANCE_SEC;
    setWaveformMessage(null);
    (async () => {
      try {
        const stored = await getWaveformPeaks(transcriptId);
        if (!live) return;
        if (chunkPaths !== '') {
          if (readWindowKey(mixWaveKey(transcriptId)) === chunkPaths && isValidPeaks(stored) && within(stored)) return show(stored);
          let stitched: WaveformPeaksDto;
          try {
            stitched = await timed(`[kiv:waveform][fe] computeStitchedWaveformPeaksForMixChunks:${transcriptId}`, () =>
              computeStitchedWaveformPeaksForMixChunks(chunkPaths.split('|'), 0, STITCHED_BINS_PER_CHUNK),
            );
          } catch (reason) {
            if (live) setWaveformMessage(waveformFailure(reason));
            return show(null);
          }
          if (stitched?.min?.length) {
            show(stitched);
            try {
              await saveWaveformPeaks(transcriptId, stitched);
              writeWindowKey(mixWaveKey(transcriptId), chunkPaths);
            } catch (reason) {
              console.warn('[kiv:fe] Failed to persist stitched chunk waveform peaks', reason);
            }
          }
          return;
        }
        if (isValidPeaks(stored) && within(stored)) return show(stored);
        const source = pickWaveformSourcePath(current);
        if (!source) return show(null);
        try {
          const computed = await timed(`[kiv:waveform][fe] computeAndSaveWaveformPeaks:${transcriptId}`, () =>
            computeAndSaveWaveformPeaks(transcriptId, source, MIX_PEAK_BINS),
          );
          show(isValidPeaks(computed) ? computed : null);
        } catch (reason) {
          if (live) setWaveformMessage(waveformFailure(reason));
          show(null);
        }
      } catch {
        if (live) setWaveformMessage(WAVEFORM_UNAVAILABLE_TEXT);
      }
    })();
    return () => {
      live = false;
    };
  }, [transcriptId, audioRecordKey, chunkPaths, chunkTotal, waveformRetry, sample]);

  // 6. Channel peaks, once per open page.
  const files = record ? pageChannelFiles(record) : { channelPaths: [] };
  const channelPaths = files.channelPaths ?? [];
  const channelKey = `${files.allMixPath ?? ''}\n${channelPaths.join('|')}`;
  const storedChannelPeaks = record?.channelPeaksJson ?? (record as { channel_peaks_json?: string } | null)?.channel_peaks_json ?? null;
  useEffect(() => {
    if (sample || channelPaths.length === 0 || channelPeaksStarted.current) return;
    // Stored peaks are read, not made again: the computation decodes every channel file whole,
    // hours of audio each. Only peaks this window computed for other paths are stale.
    const computedFor = readWindowKey(channelPeaksKey(transcriptId));
    if (peaksForEveryChannel(readChannelPeaks(storedChannelPeaks), channelPaths.length) && (computedFor === null || computedFor === channelKey)) return;
    channelPeaksStarted.current = true;
    (async () => {
      try {
        await computeAndSaveAllChannelPeaks(transcriptId, channelPaths, CHANNEL_PEAK_BINS);
        if (!alive.current) return;
        await reload();
        writeWindowKey(channelPeaksKey(transcriptId), channelKey);
      } catch (reason) {
        console.warn('Channel peaks compute failed:', reason);
      }
    })();
    // The paths are read through their key.
  }, [transcriptId, storedChannelPeaks, channelKey, sample]);

  return {
    record,
    setRecord,
    loading,
    error,
    chunks,
    chunkMap,
    audioUrl,
    audioMessage,
    audioFailed,
    retryAudio,
    mixPeaks,
    waveformMessage,
    retryWaveform: () => setWaveformRetry((count) => count + 1),
    reload,
    alive,
  };
}
