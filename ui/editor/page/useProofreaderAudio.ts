// The proofreader's audio element: its reference for the bar and the saves,
// its load failures, the retry that loads it again, and the playback of a
// recording held as mix chunks, one after the other.

import { useCallback, useEffect, useRef, useState } from 'react';
import { filePathToUrl } from '../../playback';
import type { useProofreaderRecord } from './useProofreaderRecord';

export type ProofreaderMedia = ReturnType<typeof useProofreaderRecord>;

/** `MediaError.MEDIA_ERR_ABORTED`: the load was stopped on purpose, nothing is missing. */
const MEDIA_ERR_ABORTED = 1;

export function useProofreaderAudio(media: ProofreaderMedia) {
  const { alive, audioFailed } = media;
  const audioRef = useRef<HTMLAudioElement | null>(null);
  const [audioElement, setAudioElement] = useState<HTMLAudioElement | null>(null);
  const [mixIndex, setMixIndex] = useState(0);
  const mixChunks = media.chunkMap.mixChunks;
  const chunkStart = mixChunks.length > 0 ? (mixChunks[mixIndex]?.globalStartSec ?? 0) : 0;
  // Read by the saves, which remember the position on the whole recording's timeline.
  const chunkStartRef = useRef(chunkStart);
  chunkStartRef.current = chunkStart;

  const onAudioRef = useCallback((element: HTMLAudioElement | null) => {
    audioRef.current = element;
    setAudioElement(element);
  }, []);

  // A missing or unreadable file fails in the element, not when its address is made.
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

  return { audioRef, onAudioRef, chunkStartRef, chunkStart, mixChunks, mixIndex, setMixIndex, retryAudio, onEndedChunk };
}

export type ProofreaderAudio = ReturnType<typeof useProofreaderAudio>;
