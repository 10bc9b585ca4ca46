import { act, render } from '@testing-library/react';
import { describe, expect, it, vi } from 'vitest';
import { useStore } from '../../core/pageStore';
import { AudioSyncProvider } from '../../playback';
import type { EditorWord } from '../../transcript';
import { useSpeakerOperations } from '../channels/useSpeakerOperations';
import type { SpeakerParagraph } from '../document/blocks';
import { createWordDocument, type WordDocument, type WordDocumentState } from '../document/wordDocument';
import { UnifiedTranscript } from './UnifiedTranscript';

const WORDS: EditorWord[] = [
  { word: 'Good', start: 1, end: 1.4, speaker: 'Judge', channel: 0 },
  { word: 'morning', start: 1.5, end: 2, speaker: 'Judge', channel: 0 },
  { word: 'yes', start: 3, end: 3.3, speaker: 'Counsel', channel: 1 },
  { word: 'indeed', start: 3.4, end: 3.9, speaker: 'Counsel', channel: 1 },
];

const selectWords = (state: WordDocumentState) => state.words;
const NO_CHANNELS: never[] = [];

// The page's part: the document's list, the paragraphs laid out from it, the surface.
function Host({ doc, withDocument, seen }: { doc: WordDocument; withDocument: boolean; seen: SpeakerParagraph[][] }) {
  const words = useStore(doc, selectWords);
  const speakers = useSpeakerOperations({ words, channelConfig: NO_CHANNELS, save: (next) => doc.save(next, { undo: 'record' }) });
  seen.push(speakers.paragraphs);
  return (
    <UnifiedTranscript
      words={words}
      document={withDocument ? doc : null}
      setLocalWords={(next) => doc.replace(next, { undo: 'skip', pending: true })}
      onWordsChange={(next) => void doc.save(next, { undo: 'record' })}
      speakerParagraphs={speakers.paragraphs}
      linkWaveformToVisibleTranscript={false}
    />
  );
}

function renderSurface(withDocument: boolean) {
  const doc = createWordDocument(null);
  doc.load(JSON.stringify(WORDS), 10);
  const seen: SpeakerParagraph[][] = [];
  const view = render(
    <AudioSyncProvider>
      <Host doc={doc} withDocument={withDocument} seen={seen} />
    </AudioSyncProvider>,
  );
  const followed = vi.spyOn(doc, 'followBlock');
  const heard = () => [...view.container.querySelectorAll('[data-word-state="heard"]')].map((run) => run.textContent?.trim());
  const segmentTexts = () => [...view.container.querySelectorAll('.kiv-segment')].map((segment) => segment.textContent);
  return { doc, seen, followed, heard, segmentTexts };
}

const confirm = (words: readonly EditorWord[], at: number) => words.map((word, i) => (i === at ? { ...word, confirmed: true, confirmedAt: 'now', confirmedAs: 'auto' } : word));

describe.each([
  ['through the document', true],
  ['through the list it is handed', false],
])('the surface following its words %s', (_label, withDocument) => {
  it('shows a confirmation in its block without laying the paragraphs or the blocks out again', () => {
    const { doc, seen, heard } = renderSurface(withDocument);
    const paragraphs = seen[seen.length - 1];
    act(() => doc.replace(confirm(doc.words(), 1), { undo: 'skip', pending: true }));
    expect(seen[seen.length - 1]).toBe(paragraphs);
    expect(heard()).toEqual(['morning']);
    act(() => doc.replace(confirm(doc.words(), 3), { undo: 'skip', pending: true }));
    expect(heard()).toEqual(['morning', 'indeed']);
    expect(seen[seen.length - 1]).toBe(paragraphs);
  });

  it('lays the paragraphs out again on a change of text or speaker, keeping the confirmations shown', async () => {
    const { doc, seen, heard, segmentTexts } = renderSurface(withDocument);
    act(() => doc.replace(confirm(doc.words(), 0), { undo: 'skip', pending: true }));
    const before = seen[seen.length - 1];
    await act(() => doc.save(doc.words().map((word, i) => (i === 3 ? { ...word, word: 'certainly' } : word)), { undo: 'record' }));
    expect(seen[seen.length - 1]).not.toBe(before);
    expect(segmentTexts()).toEqual(['Good morning', 'yes certainly']);
    await act(() => doc.save(doc.words().map((word, i) => (i === 2 ? { ...word, speaker: 'Judge' } : word)), { undo: 'record' }));
    expect(segmentTexts()).toEqual(['Good morning yes', 'certainly']);
    expect(heard()).toEqual(['Good']);
  });
});

describe('the surface with the document', () => {
  it('follows no block anew on a confirmation, and only the changed one on an edit', async () => {
    const { doc, followed } = renderSurface(true);
    act(() => doc.replace(confirm(doc.words(), 2), { undo: 'skip', pending: true }));
    expect(followed).not.toHaveBeenCalled();
    await act(() => doc.save(doc.words().map((word, i) => (i === 3 ? { ...word, word: 'certainly' } : word)), { undo: 'record' }));
    // The Judge's block holds the same words and keeps its follower.
    expect(followed).toHaveBeenCalledTimes(1);
    expect((followed.mock.calls[0] as unknown[])[0]).toEqual(doc.words().slice(2));
  });
});
