import { type RefObject, useCallback, useEffect, useRef } from 'react';
import type { AudioChunkRow } from '../core/commandTypes';
import { type AudioSyncValue, useAudioSyncSelector, useAudioSyncStore } from './audioSync';
import { filePathToUrl } from './audioUrl';
import { mixChunkAt } from './mixChunks';

export interface MixChunkSourceSwitchProps {
  /** The `mixChunks` of `useMixChunkMap`. */
  mixChunks: AudioChunkRow[];
  /** The page's main element; it plays from the file server, so it carries crossOrigin="anonymous". */
  audioRef: RefObject<HTMLAudioElement | null>;
  currentMixChunkIndex: number;
  setCurrentMixChunkIndex(index: number): void;
}

/**
 * Keeps the page's main audio element on the mix chunk under the shared
 * position: when the position moves into another chunk, that chunk's file is
 * loaded at the matching offset. Renders nothing; whether the element plays
 * on is its owner's business.
 */
export function MixChunkSourceSwitch({ mixChunks, audioRef, currentMixChunkIndex, setCurrentMixChunkIndex }: MixChunkSourceSwitchProps) {
  const store = useAudioSyncStore();
  // Selecting the chunk, not the position, wakes this only when the chunk changes.
  const chunk = useAudioSyncSelector(useCallback((sync: AudioSyncValue) => mixChunkAt(mixChunks, sync.currentTime), [mixChunks]));
  const loadedPath = useRef<string | null>(null);

  useEffect(() => {
    if (!chunk) return;
    const index = mixChunks.findIndex((row) => row.filePath === chunk.filePath);
    if (index !== currentMixChunkIndex) setCurrentMixChunkIndex(index);
  }, [chunk, mixChunks, currentMixChunkIndex, setCurrentMixChunkIndex]);

  useEffect(() => {
    const audio = audioRef.current;
    if (!chunk || !audio || chunk.filePath === loadedPath.current) return;
    loadedPath.current = chunk.filePath;
    let current = true;
    let settled = false;
    filePathToUrl(chunk.filePath).then(
      (url) => {
        settled = true;
        if (!current) return;
        audio.src = url;
        const offset = store.get().currentTime - chunk.globalStartSec;
        audio.currentTime = Math.max(0, Math.min(offset, chunk.durationSec - 0.001));
      },
      // The path stays remembered and the element keeps its source until the chunk changes.
      () => {
        settled = true;
      },
    );
    return () => {
      // A later chunk, or the component gone, supersedes this load; one
      // dropped before it settled is not counted as loaded.
      current = false;
      if (!settled) loadedPath.current = null;
    };
  }, [chunk, audioRef, store]);

  return null;
}
