// Re-transcribing a range as an alternative wording: the run on the mix or
// one channel's file, the alternative kept with the review data, the toast
// that offers it (for 8000 ms), and using, viewing or dropping it.

import { useCallback, useEffect, useState } from 'react';
import type { TimeRange } from '../../playback';
import { transcribeTimeRange } from '../../recipes';
import { type EditorWord, withoutFileScheme as stripFilePrefix } from '../../transcript';
import { acceptAlternative, ALT_TOAST_MS, type AltTranscription, normalizeRange, randomId } from './proofreaderModel';
import type { ProofreaderChannels } from './useProofreaderChannels';
import type { ReviewMetadata } from './useReviewMetadata';
import type { WordEditing } from './useWordEditing';

export interface AlternativesInput {
  fileUrl: string | null | undefined;
  alive: { readonly current: boolean };
  channels: Pick<ProofreaderChannels, 'channelFiles' | 'channelPaths' | 'channelConfig'>;
  review: Pick<ReviewMetadata, 'alternativesRef' | 'storeAlternatives'>;
  editing: Pick<WordEditing, 'wordsRef' | 'saveWords'>;
}

/** Scrolls to the alternative's marked words, else to the first block its range overlaps. */
export function viewAlternative(alt: AltTranscription): void {
  const marked = document.querySelector(`[data-proofreader-alt-id="${CSS.escape(alt.id)}"]`);
  const target =
    marked ??
    [...document.querySelectorAll<HTMLElement>('[data-proofreader-block-index]')].find(
      (block) => Number(block.dataset.rowEnd) > alt.range.start && Number(block.dataset.rowStart) < alt.range.end,
    );
  target?.scrollIntoView({ behavior: 'smooth', block: 'center' });
}

export function useAlternatives({ fileUrl, alive, channels, review, editing }: AlternativesInput) {
  const { channelFiles, channelPaths, channelConfig } = channels;
  const { alternativesRef, storeAlternatives } = review;
  const { wordsRef, saveWords } = editing;
  const [toast, setToast] = useState<AltTranscription | null>(null);
  useEffect(() => {
    if (!toast) return;
    const timer = setTimeout(() => setToast(null), ALT_TOAST_MS);
    return () => clearTimeout(timer);
  }, [toast]);

  const retranscribe = useCallback(
    async (bounds: TimeRange, channelIndex: number | null) => {
      const range = normalizeRange(bounds.start, bounds.end);
      const source = channelIndex === null ? (channelFiles.allMixPath ?? fileUrl) : (channelPaths[channelIndex] ?? channelFiles.allMixPath ?? fileUrl);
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
        setToast(alt);
      } catch (reason) {
        console.error(channelIndex === null ? 'Re-transcribe selection failed' : 'Re-transcribe selection for channel failed', reason);
      }
    },
    [channelFiles, channelPaths, fileUrl, channelConfig, storeAlternatives, alternativesRef, alive],
  );

  const dropAlternative = useCallback(
    (alt: AltTranscription) => {
      storeAlternatives(alternativesRef.current.filter((entry) => entry.id !== alt.id));
      setToast((now) => (now?.id === alt.id ? null : now));
    },
    [storeAlternatives, alternativesRef],
  );
  const acceptAlt = useCallback(
    (alt: AltTranscription) => {
      void saveWords(acceptAlternative(wordsRef.current, alt));
      dropAlternative(alt);
    },
    [saveWords, wordsRef, dropAlternative],
  );

  return { toast, retranscribe, acceptAlt, viewAlternative, dropAlternative };
}
