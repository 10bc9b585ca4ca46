// One transcript's record and media as the review pages load them: the record
// (a missing one told apart from a failed read), the audio chunks, the audio
// address, the mix peaks and the channel peaks. Stored peaks are read first
// and computed only when missing or stale: a computation decodes the audio
// whole, hours of it per file. Every asynchronous step checks that its page is
// still open before it writes state; a page is mounted once per transcript.

import { type Dispatch, type MutableRefObject, type SetStateAction, useCallback, useEffect, useRef, useState } from 'react';
import type { AudioChunkRow, Transcript, WaveformPeaksDto } from '../core/commandTypes';
import {
  computeAndSaveAllChannelPeaks,
  computeAndSaveWaveformPeaks,
  computeStitchedWaveformPeaksForMixChunks,
  getAudioChunks,
  getTranscript,
  getWaveformPeaks,
  saveWaveformPeaks,
} from '../core/desktopCommands';
import { failureText } from '../core/failureText';
import { type ChannelPeaks, readChannelFiles, readChannelPeaks } from '../core/records';
import { filePathToUrl } from './audioUrl';
import { type MixChunkMap, useMixChunkMap } from './mixChunks';
import { type Float32Peaks, isValidPeaks, pickWaveformSourcePath, toFloat32Peaks } from './waveformSource';

export const MIX_PEAK_BINS = 4000;
export const CHANNEL_PEAK_BINS = 1500;
export const STITCHED_BINS_PER_CHUNK = 500;
export const PEAK_DURATION_TOLERANCE_SEC = 1.5;
export const WAVEFORM_UNAVAILABLE_TEXT = 'Waveform unavailable for this file format';

/** The per-window key of the stitched mix peaks and of the channel peaks. */
export const mixWaveKey = (id: string) => `kiv_proof_mix_wave_paths_${id}`;
export const channelPeaksKey = (id: string) => `kiv_proof_ch_peaks_paths_${id}`;

export function readWindowKey(key: string): string | null {
  try {
    return globalThis.sessionStorage?.getItem(key) ?? null;
  } catch {
    return null;
  }
}

export function writeWindowKey(key: string, value: string): void {
  try {
    globalThis.sessionStorage?.setItem(key, value);
  } catch {
    // The key only saves work on the next visit.
  }
}

/** Whether the stored channel peaks hold bins for each of the first `count` channels. */
export function peaksForEveryChannel(stored: ChannelPeaks | null, count: number): boolean {
  if (!stored) return false;
  for (let index = 0; index < count; index++) if (!stored[String(index)]?.min.length) return false;
  return true;
}

/** What the audio of a record depends on: its file URL, channel files and source path. */
const audioRecordKey = (record: Pick<Transcript, 'fileUrl' | 'channelFiles' | 'sourceFilePath'> | null) =>
  record ? `${record.fileUrl}\n${record.channelFiles}\n${record.sourceFilePath}` : null;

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

/** A record made by the page itself, with its mix peaks: nothing is read or computed for it. */
export interface LocalMedia {
  record: Transcript;
  mixPeaks: WaveformPeaksDto;
}

export interface TranscriptMediaOptions {
  /** The error when no record has the identifier. */
  notFoundText: string;
  /** The error (and the log line) when the record cannot be read. */
  loadFailedText: string;
  /** Reads the audio chunks with the record; with mix chunks the mix peaks are the chunks' stitched peaks. */
  withChunks?: boolean;
  /** Shown instead of a read; keep it the same object while the page is open. */
  local?: LocalMedia | null;
  /** Called once with the record the load found. */
  onLoaded?: (record: Transcript) => void;
  /** Turns the record's file URL into the audio address (on unless false). */
  resolveFileUrl?: boolean;
  /** The console level of a failed channel-peak computation. */
  channelFailureLevel?: 'warn' | 'error';
  /**
   * Reads the mix peaks again whenever the record changes (the audio player),
   * not only when the paths its audio depends on change (the proofreader, whose
   * record is read every two seconds while it is processed).
   */
  mixPeaksFollowRecord?: boolean;
}

export interface TranscriptMedia {
  record: Transcript | null;
  setRecord: Dispatch<SetStateAction<Transcript | null>>;
  loading: boolean;
  error: string | null;
  chunks: AudioChunkRow[];
  chunkMap: MixChunkMap;
  /** The address of the record's file URL; null while unresolved or when `resolveFileUrl` is false. */
  audioUrl: string | null;
  /** Changes whenever what the record's audio depends on changes. */
  audioKey: string | null;
  mixPeaks: Float32Peaks | null;
  waveformMessage: string | null;
  retryWaveform: () => void;
  /** Reads the record again and replaces it when found. */
  reload: () => Promise<Transcript | null>;
  alive: MutableRefObject<boolean>;
}

export function useTranscriptMedia(transcriptId: string, options: TranscriptMediaOptions): TranscriptMedia {
  const { notFoundText, loadFailedText, withChunks = false, local = null, resolveFileUrl = true, channelFailureLevel = 'error', mixPeaksFollowRecord = false } = options;
  const [record, setRecord] = useState<Transcript | null>(null);
  const [loading, setLoading] = useState(true);
  const [error, setError] = useState<string | null>(null);
  const [chunks, setChunks] = useState<AudioChunkRow[]>([]);
  const [audioUrl, setAudioUrl] = useState<string | null>(null);
  const [mixPeaks, setMixPeaks] = useState<Float32Peaks | null>(null);
  const [waveformMessage, setWaveformMessage] = useState<string | null>(null);
  const [waveformRetry, setWaveformRetry] = useState(0);
  const alive = useRef(true);
  const onLoaded = useRef(options.onLoaded);
  onLoaded.current = options.onLoaded;
  // A channel file that cannot be decoded stays without peaks however often it is asked for,
  // so each channel path set is asked for once a visit, and one computation runs at a time.
  const channelPeaksAsked = useRef(new Set<string>());
  const channelPeaksRunning = useRef(false);
  const chunkMap = useMixChunkMap(chunks);

  useEffect(() => {
    alive.current = true;
    return () => {
      alive.current = false;
    };
  }, []);

  const reload = useCallback(async (): Promise<Transcript | null> => {
    const again = await getTranscript(transcriptId);
    if (again && alive.current) setRecord(again);
    return again;
  }, [transcriptId]);

  // The record.
  useEffect(() => {
    if (local) {
      setRecord(local.record);
      setLoading(false);
      onLoaded.current?.(local.record);
      return;
    }
    let current = true;
    const open = () => current && alive.current;
    setLoading(true);
    (async () => {
      try {
        const [found, rows] = await Promise.all([
          getTranscript(transcriptId),
          withChunks ? getAudioChunks(transcriptId).catch(() => [] as AudioChunkRow[]) : Promise.resolve(null),
        ]);
        if (!open()) return;
        if (rows) setChunks(rows);
        if (!found) setError(notFoundText);
        else {
          setRecord(found);
          onLoaded.current?.(found);
        }
      } catch (reason) {
        console.error(loadFailedText, reason);
        if (open()) setError(loadFailedText);
      } finally {
        if (open()) setLoading(false);
      }
    })();
    return () => {
      current = false;
    };
  }, [transcriptId, local, withChunks, notFoundText, loadFailedText]);

  // The address of the file URL.
  const fileUrl = record?.fileUrl ?? null;
  useEffect(() => {
    if (!resolveFileUrl || local || !fileUrl) return;
    let current = true;
    filePathToUrl(fileUrl)
      .then((url) => current && setAudioUrl(url))
      .catch((reason: unknown) => {
        console.error('Failed to resolve audio url', reason);
        if (current) setAudioUrl(null);
      });
    return () => {
      current = false;
    };
  }, [fileUrl, resolveFileUrl, local]);

  // Mix peaks.
  const audioKey = audioRecordKey(record);
  const mixPeaksTrigger = mixPeaksFollowRecord ? record : audioKey;
  const latestRecord = useRef(record);
  latestRecord.current = record;
  const chunkPaths = chunkMap.mixChunks.map((chunk) => chunk.filePath).join('|');
  const chunkTotal = chunkMap.totalDurationSec > 0 ? chunkMap.totalDurationSec : undefined;
  useEffect(() => {
    const current = latestRecord.current;
    if (!current) return;
    if (local) {
      setMixPeaks(toFloat32Peaks(local.mixPeaks));
      return;
    }
    let live = true;
    const show = (peaks: WaveformPeaksDto | null) => live && alive.current && setMixPeaks(peaks ? toFloat32Peaks(peaks) : null);
    const within = (peaks: WaveformPeaksDto) => chunkTotal === undefined || Math.abs(peaks.duration - chunkTotal) <= PEAK_DURATION_TOLERANCE_SEC;
    setWaveformMessage(null);
    (async () => {
      let stored: WaveformPeaksDto | null;
      try {
        stored = await getWaveformPeaks(transcriptId);
      } catch (reason) {
        console.error('Failed to load waveform peaks', reason);
        if (live) setWaveformMessage(WAVEFORM_UNAVAILABLE_TEXT);
        return;
      }
      if (!live) return;
      try {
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
          console.warn('Failed to compute waveform peaks', reason);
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
  }, [transcriptId, mixPeaksTrigger, chunkPaths, chunkTotal, waveformRetry, local]);

  // Channel peaks.
  const files = readChannelFiles(record?.channelFiles);
  const channelPaths = files?.channelPaths ?? [];
  const channelKey = `${files?.allMixPath ?? ''}\n${channelPaths.join('|')}`;
  const storedChannelPeaks = record?.channelPeaksJson ?? (record as { channel_peaks_json?: string } | null)?.channel_peaks_json ?? null;
  useEffect(() => {
    if (local || channelPaths.length === 0 || channelPeaksRunning.current || channelPeaksAsked.current.has(channelKey)) return;
    // Only peaks this window computed for other paths are stale.
    const computedFor = readWindowKey(channelPeaksKey(transcriptId));
    if (peaksForEveryChannel(readChannelPeaks(storedChannelPeaks), channelPaths.length) && (computedFor === null || computedFor === channelKey)) return;
    channelPeaksAsked.current.add(channelKey);
    channelPeaksRunning.current = true;
    (async () => {
      try {
        await computeAndSaveAllChannelPeaks(transcriptId, channelPaths, CHANNEL_PEAK_BINS);
        if (!alive.current) return;
        await reload();
        writeWindowKey(channelPeaksKey(transcriptId), channelKey);
      } catch (reason) {
        console[channelFailureLevel]('Channel peaks compute failed:', reason);
      } finally {
        channelPeaksRunning.current = false;
      }
    })();
    // The paths are read through their key.
  }, [transcriptId, storedChannelPeaks, channelKey, local, reload, channelFailureLevel]);

  const retryWaveform = useCallback(() => setWaveformRetry((count) => count + 1), []);

  return {
    record,
    setRecord,
    loading,
    error,
    chunks,
    chunkMap,
    audioUrl,
    audioKey,
    mixPeaks,
    waveformMessage,
    retryWaveform,
    reload,
    alive,
  };
}
