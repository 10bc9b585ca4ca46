import { act, fireEvent, render } from '@testing-library/react';
import { EditorState } from 'prosemirror-state';
import { afterEach, describe, expect, it, vi } from 'vitest';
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

describe('the surface with segments far from the window', () => {
  // An IntersectionObserver that reports only when the test says, so every segment starts far.
  function stubObservers() {
    const made: { options?: IntersectionObserverInit; report(target: Element, near: boolean): void }[] = [];
    class FakeIntersectionObserver {
      constructor(callback: IntersectionObserverCallback, options?: IntersectionObserverInit) {
        const self = this as unknown as IntersectionObserver;
        made.push({ options, report: (target, near) => callback([{ target, isIntersecting: near } as IntersectionObserverEntry], self) });
        Object.assign(this, { observe() {}, unobserve() {}, disconnect() {} });
      }
    }
    vi.stubGlobal('IntersectionObserver', FakeIntersectionObserver);
    return made;
  }
  afterEach(() => {
    vi.unstubAllGlobals();
    vi.restoreAllMocks();
  });

  const pasteInto = (element: Element, text: string) => {
    const paste = new Event('paste', { bubbles: true, cancelable: true });
    Object.defineProperty(paste, 'clipboardData', { value: { getData: (type: string) => (type === 'text/plain' ? text : '') } });
    element.dispatchEvent(paste);
  };

  it('makes no editor state for them until one comes near, which then takes typing and undoes it', async () => {
    const made = stubObservers();
    const states = vi.spyOn(EditorState, 'create');
    const doc = createWordDocument(null);
    doc.load(JSON.stringify(WORDS), 10);
    const view = render(
      <AudioSyncProvider>
        <Host doc={doc} withDocument seen={[]} />
      </AudioSyncProvider>,
    );
    const segments = [...view.container.querySelectorAll('.kiv-segment')];
    expect([states.mock.calls.length, segments.map((segment) => segment.textContent)]).toEqual([0, ['Good morning', 'yes indeed']]);

    // The near observer, the first with a margin, is made once the first frame has been painted.
    const near = await vi.waitFor(() => {
      const observer = made.find((candidate) => candidate.options?.rootMargin !== undefined);
      if (!observer) throw new Error('no near observer yet');
      return observer;
    });
    act(() => near.report(segments[1], true));
    const editor = segments[1].querySelector('[contenteditable]')!;
    expect([states.mock.calls.length, editor.textContent, segments[0].querySelector('[contenteditable]')]).toEqual([1, 'yes indeed', null]);

    fireEvent.focus(editor);
    pasteInto(editor, 'well ');
    fireEvent.blur(editor);
    await act(() => doc.idle());
    expect(doc.words().map((word) => word.word)).toEqual(['Good', 'morning', 'well', 'yes', 'indeed']);

    // The segment's own history still holds the typing.
    fireEvent.focus(editor);
    fireEvent.keyDown(editor, { key: 'z', code: 'KeyZ', ctrlKey: true });
    fireEvent.blur(editor);
    await act(() => doc.idle());
    expect([doc.words().map((word) => word.word), states.mock.calls.length]).toEqual([['Good', 'morning', 'yes', 'indeed'], 1]);
  });
});

describe('the surface of a long hearing', () => {
  it('paints the first blocks first and the others, with their gutter buttons, in the task after', async () => {
    // One block every 150 s, each a stretch of its own: 100 blocks, two speakers taking turns.
    const long: EditorWord[] = Array.from({ length: 200 }, (_, i) => {
      const block = Math.floor(i / 2);
      return { word: `w${i}`, start: block * 150 + (i % 2), end: block * 150 + (i % 2) + 0.5, speaker: block % 2 ? 'Counsel' : 'Judge', channel: block % 2 };
    });
    const doc = createWordDocument(null);
    doc.load(JSON.stringify(long), 15000);
    const view = render(
      <AudioSyncProvider>
        <Host doc={doc} withDocument seen={[]} />
      </AudioSyncProvider>,
    );
    const shown = () => [view.container.querySelectorAll('section[data-proofreader-block-index]').length, view.container.querySelectorAll('[data-gutter-index]').length];
    expect(shown()).toEqual([40, 40]);
    expect(view.container.querySelector('section[data-proofreader-block-index="0"]')?.textContent).toContain('w0 w1');
    await vi.waitFor(() => expect(shown()).toEqual([100, 100]));
    expect(view.container.querySelector('section[data-proofreader-block-index="99"]')?.textContent).toContain('w198 w199');
  });
});
