// The paragraph operations on the page's word list that go through the
// page's save: paragraphs and labels, split at a time, merge with the next,
// replace the paragraphs and rename a range. Each reads the latest list, so
// an operation fired from a key or a timer never saves an outdated one. The
// paragraphs are laid out from the list as of its latest change other than
// confirmations, so the listen trail's confirmations rebuild none of them.

import { useCallback, useMemo, useRef } from 'react';
import type { ChannelConfigEntry } from '../../playback';
import type { EditorWord } from '../../transcript';
import type { SpeakerParagraph } from '../document/blocks';
import { type ListLayout, nextLayout } from '../document/blockWords';
import {
  followSpeakerParagraphs,
  mergeWithNext,
  type ParagraphLayout,
  type ParagraphSpan,
  renameRange,
  replaceParagraphs,
  speakerLabel,
  speakerParagraphs,
  splitAtTime,
} from '../document/speakerOps';

export interface SpeakerOperationsInput<W extends EditorWord = EditorWord> {
  /** The list the paragraphs are laid out from. */
  words: readonly W[];
  /**
   * The list as it stands now, read when an operation runs (the confirmations
   * since the layout included); `words` when not given.
   */
  readWords?(): readonly W[];
  channelConfig: readonly Pick<ChannelConfigEntry, 'index' | 'label'>[];
  /** The page's save operation. */
  save(words: W[]): Promise<unknown>;
}

export interface SpeakerOperations<W extends EditorWord = EditorWord> {
  /** Laid out from the list before any confirmations since its latest other change: their words are records of that list. */
  paragraphs: SpeakerParagraph<W>[];
  speakerLabel(word: EditorWord): string;
  splitAt(time: number): void;
  mergeWithNext(paragraphStart: number): void;
  replaceParagraphs(paragraphs: readonly ParagraphSpan[]): void;
  renameRange(range: { start: number; end: number }, label: string): void;
}

// Save failures surface through the page's save status.
const quietly = (saving: Promise<unknown>) => void saving.catch(() => {});

export function useSpeakerOperations<W extends EditorWord>({ words, readWords, channelConfig, save }: SpeakerOperationsInput<W>): SpeakerOperations<W> {
  const latest = useRef({ words, readWords, channelConfig, save });
  latest.current = { words, readWords, channelConfig, save };
  const currentWords = useCallback(() => latest.current.readWords?.() ?? latest.current.words, []);
  // The list the paragraphs are laid out from: kept while only confirmations change.
  const layout = useRef<ListLayout<W> | null>(null);
  layout.current = nextLayout(layout.current, words);
  const laidOut = layout.current.layout;
  // Followed from the previous layout's paragraphs: an edit rebuilds those around it.
  const followed = useRef<ParagraphLayout<W> | null>(null);
  const paragraphs = useMemo(() => {
    followed.current = followSpeakerParagraphs(followed.current, laidOut, channelConfig);
    return followed.current.paragraphs;
  }, [laidOut, channelConfig]);

  const replace = useCallback((spans: readonly ParagraphSpan[]) => {
    quietly(latest.current.save(replaceParagraphs(currentWords(), spans)));
  }, [currentWords]);

  return {
    paragraphs,
    speakerLabel: useCallback((word: EditorWord) => speakerLabel(word, latest.current.channelConfig), []),
    splitAt: useCallback(
      (time: number) => {
        const list = currentWords();
        const { channelConfig: config, save: store } = latest.current;
        const split = splitAtTime(list, speakerParagraphs(list, config), time);
        if (split) quietly(store(split));
      },
      [currentWords],
    ),
    mergeWithNext: useCallback(
      (start: number) => {
        const merged = mergeWithNext(speakerParagraphs(currentWords(), latest.current.channelConfig), start);
        if (merged) replace(merged);
      },
      [replace, currentWords],
    ),
    replaceParagraphs: replace,
    renameRange: useCallback(
      (range: { start: number; end: number }, label: string) => {
        const renamed = renameRange(currentWords(), range, label);
        if (renamed) quietly(latest.current.save(renamed));
      },
      [currentWords],
    ),
  };
}
