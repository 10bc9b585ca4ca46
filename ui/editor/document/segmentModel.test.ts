import { Slice } from 'prosemirror-model';
import type { EditorView } from 'prosemirror-view';
import { describe, expect, it, vi } from 'vitest';
import {
  ACTIVE_WORD_ATTRIBUTE,
  caretOffset,
  caretTransaction,
  createSegmentState,
  MOST_PARAGRAPH_WORDS,
  offsetAtPosition,
  PARAGRAPH_WORDS,
  paragraphsFor,
  positionAtOffset,
  replaceWordsTransaction,
  SegmentEditor,
  segmentText,
  wordDecorations,
  wordRunsMatchText,
  wordStatesOf,
  wordStatesTransaction,
  type WordState,
} from './segmentModel';

const words = (text: string) => text.split(' ').map((word) => ({ word }));
const typeAt = (editor: SegmentEditor, offset: number, text: string) => editor.dispatch(editor.state.tr.insertText(text, 1 + offset));

// The decorated words as [text, state], in document order.
function styled(editor: SegmentEditor): [string, string][] {
  return wordDecorations(editor.state)
    .find()
    .sort((a, b) => a.from - b.from)
    .map((d) => [editor.state.doc.textBetween(d.from, d.to), (d.spec as { state: string }).state]);
}

function keyDown(view: EditorView, key: string, more: KeyboardEventInit = {}): boolean {
  const event = new KeyboardEvent('keydown', { key, bubbles: true, cancelable: true, ...more });
  return view.someProp('handleKeyDown', (handle) => handle(view, event)) ?? false;
}

describe('a segment without a view', () => {
  it('holds one paragraph of the words, a space between them', () => {
    const state = createSegmentState(words('see you tomorrow'));
    expect(segmentText(state)).toBe('see you tomorrow');
    expect(state.doc.childCount).toBe(1);
    expect(state.doc.firstChild!.childCount).toBe(1);
    expect(segmentText(createSegmentState([]))).toBe('');
    expect(createSegmentState([]).doc.childCount).toBe(1);
  });

  it('keeps its own undo history, apart from every other segment', () => {
    const a = new SegmentEditor(words('see you tomorrow'));
    const b = new SegmentEditor(words('yes'));
    typeAt(a, 3, ' all of');
    typeAt(b, 3, 'ah');
    expect([segmentText(a.state), segmentText(b.state), a.attached]).toEqual(['see all of you tomorrow', 'yesah', false]);
    expect(a.undo()).toBe(true);
    expect([segmentText(a.state), segmentText(b.state)]).toEqual(['see you tomorrow', 'yesah']);
    expect(a.undo()).toBe(false);
    expect(a.redo()).toBe(true);
    expect(segmentText(a.state)).toBe('see all of you tomorrow');
  });

  it('puts a caret at an offset of the text, clamped to it', () => {
    const editor = new SegmentEditor(words('see you'));
    for (const [offset, expected] of [[0, 0], [4, 4], [7, 7], [99, 7], [-3, 0]]) {
      editor.dispatch(caretTransaction(editor.state, offset));
      expect(caretOffset(editor.state)).toBe(expected);
    }
  });

  it('takes the words from outside without an undo step', () => {
    const editor = new SegmentEditor(words('see you'));
    editor.dispatch(replaceWordsTransaction(editor.state, words('see you later')));
    expect([segmentText(editor.state), editor.undoDepth, editor.undo()]).toEqual(['see you later', 0, false]);
    editor.dispatch(replaceWordsTransaction(editor.state, []));
    expect(segmentText(editor.state)).toBe('');
  });
});

const states = (...list: WordState[]) => list;

describe('word styles', () => {

  it('decorate styled words and leave plain words undecorated', () => {
    const editor = new SegmentEditor(words('see you tomorrow then'));
    expect(editor.setWordStates(states('heard', 'plain', 'active', 'heard'))).toBe(true);
    expect(styled(editor)).toEqual([['see', 'heard'], ['tomorrow', 'active'], ['then', 'heard']]);
    expect(wordStatesOf(editor.state)).toEqual(['heard', 'plain', 'active', 'heard']);
  });

  it('change neither the text nor the history', () => {
    const editor = new SegmentEditor(words('see you tomorrow'));
    typeAt(editor, 16, ' then');
    const doc = editor.state.doc;
    const depth = editor.undoDepth;
    editor.setWordStates(states('active', 'heard', 'heard', 'plain'));
    editor.setWordStates(states('heard', 'active', 'heard', 'plain'));
    expect(editor.state.doc).toBe(doc);
    expect(editor.undoDepth).toBe(depth);
    // Undo takes back the typing, not a restyle.
    editor.undo();
    expect(segmentText(editor.state)).toBe('see you tomorrow');
  });

  it('cover neighbouring words of one state together, but give an active word a run of its own', () => {
    const editor = new SegmentEditor(words('a b c d e f'));
    editor.setWordStates(states('heard', 'heard', 'active', 'heard', 'heard', 'selected'));
    expect(styled(editor)).toEqual([['a b', 'heard'], ['c', 'active'], ['d e', 'heard'], ['f', 'selected']]);
    editor.setWordStates(states('active', 'active', 'flash', 'jump-origin', 'jump-origin', 'plain'));
    expect(styled(editor)).toEqual([['a', 'active'], ['b', 'active'], ['c', 'flash'], ['d', 'jump-origin'], ['e', 'jump-origin']]);
  });

  it('touch only the runs whose state changed', () => {
    const editor = new SegmentEditor(words('a b c d e'));
    editor.setWordStates(states('heard', 'plain', 'active', 'plain', 'heard'));
    const before = wordDecorations(editor.state).find();
    editor.setWordStates(states('heard', 'plain', 'plain', 'active', 'heard'));
    // Decorations come out of the set as copies; what they share with the set's own is their spec.
    const kept = new Set(before.map((d) => d.spec));
    expect(wordDecorations(editor.state).find().filter((d) => kept.has(d.spec)).map((d) => d.from).sort()).toEqual([1, 9]);
    expect(styled(editor)).toEqual([['a', 'heard'], ['d', 'active'], ['e', 'heard']]);
  });

  it('give no transaction for states already shown or for a text that no longer has one token per state', () => {
    const editor = new SegmentEditor(words('a b'));
    editor.setWordStates(states('active', 'plain'));
    expect(wordStatesTransaction(editor.state, states('active', 'plain'))).toBeNull();
    typeAt(editor, 1, ' new');
    expect(wordStatesTransaction(editor.state, states('active', 'plain'))).toBeNull();
    expect(editor.setWordStates(states('plain', 'plain', 'heard'))).toBe(true);
  });

  it('follow their words through an edit until the next restyle', () => {
    const editor = new SegmentEditor(words('see you tomorrow'));
    editor.setWordStates(states('plain', 'plain', 'active'));
    typeAt(editor, 0, 'well ');
    expect(styled(editor)).toEqual([['tomorrow', 'active']]);
    // After the edit the next restyle starts from the text as it stands.
    editor.setWordStates(states('heard', 'plain', 'plain', 'active'));
    expect(styled(editor)).toEqual([['well', 'heard'], ['tomorrow', 'active']]);
  });

  it('are set anew when an edit leaves a run holding a space or a word without its run, and only then', () => {
    const cases: [string, (editor: SegmentEditor) => void, boolean][] = [
      ['a word typed in front', (editor) => typeAt(editor, 0, 'well '), true],
      ['a space inside the active word', (editor) => typeAt(editor, 1, ' '), true],
      ['a second space between words', (editor) => typeAt(editor, 3, ' '), false],
      ['a letter inside a word', (editor) => typeAt(editor, 1, 'e'), false],
      ['nothing typed', () => {}, false],
    ];
    for (const [name, edit, rebuilt] of cases) {
      const editor = new SegmentEditor(words('see you tomorrow'));
      editor.setWordStates(states('active', 'plain', 'heard'));
      edit(editor);
      const depth = editor.undoDepth;
      expect([name, editor.rebuildRunsIfStale()]).toEqual([name, rebuilt]);
      expect(wordRunsMatchText(editor.state)).toBe(true);
      expect(editor.undoDepth).toBe(depth);
      if (rebuilt) expect(styled(editor)).toEqual([]);
    }
  });
});

describe('a view attached when the segment is shown', () => {
  it('shows the state as it stands, with a span per styled word and the active word marked', () => {
    const editor = new SegmentEditor(words('see you tomorrow'));
    typeAt(editor, 7, ' soon');
    editor.setWordStates(states('heard', 'plain', 'plain', 'active'));
    const place = document.createElement('div');
    editor.attach(place);
    expect(place.textContent).toBe('see you soon tomorrow');
    expect(place.querySelector('p')!.getAttribute('contenteditable')).toBeNull();
    expect(Array.from(place.querySelectorAll('[data-word-state]'), (e) => [e.textContent, e.getAttribute('data-word-state')])).toEqual([
      ['see', 'heard'],
      ['tomorrow', 'active'],
    ]);
    expect(place.querySelector(`[${ACTIVE_WORD_ATTRIBUTE}="1"]`)!.textContent).toBe('tomorrow');
    editor.setWordStates(states('heard', 'active', 'plain', 'plain'));
    expect(place.querySelector(`[${ACTIVE_WORD_ATTRIBUTE}="1"]`)!.textContent).toBe('you');
    editor.detach();
  });

  it('goes again without losing text or history, and a new view carries on', () => {
    const editor = new SegmentEditor(words('see you'));
    const first = document.createElement('div');
    editor.attach(first);
    typeAt(editor, 7, ' later');
    expect(first.textContent).toBe('see you later');
    editor.detach();
    expect([editor.attached, editor.dom, first.textContent]).toEqual([false, null, '']);
    typeAt(editor, 0, 'I ');
    const second = document.createElement('div');
    editor.attach(second);
    expect(second.textContent).toBe('I see you later');
    editor.undo();
    editor.undo();
    expect(second.textContent).toBe('see you');
    editor.detach();
  });

  it('reports every transaction with the state it made', () => {
    const onChange = vi.fn();
    const editor = new SegmentEditor(words('a'), { onChange });
    typeAt(editor, 1, 'b');
    expect(onChange).toHaveBeenCalledTimes(1);
    expect(segmentText(onChange.mock.calls[0][0])).toBe('ab');
  });
});

describe('keys and paste', () => {
  it('never splits the paragraph on Enter, with or without Shift', () => {
    const editor = new SegmentEditor(words('see you'));
    const view = editor.attach(document.createElement('div'));
    editor.dispatch(caretTransaction(editor.state, 3));
    expect(keyDown(view, 'Enter')).toBe(true);
    expect(keyDown(view, 'Enter', { shiftKey: true })).toBe(true);
    expect([editor.state.doc.childCount, segmentText(editor.state)]).toEqual([1, 'see you']);
    editor.detach();
  });

  it('runs the segment\'s own keys before every other binding', () => {
    const enter = vi.fn(() => true);
    const declining = vi.fn(() => false);
    const editor = new SegmentEditor(words('see'), { keys: { Enter: enter, 'Mod-z': declining } });
    const view = editor.attach(document.createElement('div'));
    typeAt(editor, 3, ' you');
    keyDown(view, 'Enter');
    expect([enter.mock.calls.length, segmentText(editor.state)]).toEqual([1, 'see you']);
    // A key of its own that declines falls through to the usual binding.
    expect(keyDown(view, 'z', { ctrlKey: true })).toBe(true);
    expect([declining.mock.calls.length, segmentText(editor.state)]).toEqual([1, 'see']);
    editor.detach();
  });

  it('undoes and redoes by key', () => {
    const editor = new SegmentEditor(words('see'));
    const view = editor.attach(document.createElement('div'));
    typeAt(editor, 3, ' you');
    keyDown(view, 'z', { ctrlKey: true });
    expect(segmentText(editor.state)).toBe('see');
    keyDown(view, 'y', { ctrlKey: true });
    expect(segmentText(editor.state)).toBe('see you');
    editor.detach();
  });

  it('pastes the plain text of the clipboard with its whitespace collapsed, never markup', () => {
    const editor = new SegmentEditor(words('see you'));
    const view = editor.attach(document.createElement('div'));
    editor.dispatch(caretTransaction(editor.state, 4));
    const data = new Map([['text/plain', 'all\n\tof '], ['text/html', '<b>bold</b><p>two</p>']]);
    const event = { clipboardData: { getData: (type: string) => data.get(type) ?? '' } } as unknown as ClipboardEvent;
    expect(view.someProp('handlePaste', (paste) => paste(view, event, Slice.empty))).toBe(true);
    expect([editor.state.doc.childCount, segmentText(editor.state)]).toEqual([1, 'see all of you']);
    editor.detach();
  });

  it('takes a drop from outside as its plain text in the paragraph, never markup', () => {
    const editor = new SegmentEditor(words('see you'));
    const view = editor.attach(document.createElement('div'));
    view.posAtCoords = () => ({ pos: positionAtOffset(editor.state.doc, 4), inside: -1, affinity: 1 });
    const data = new Map([['text/plain', 'all\n\nof '], ['text/html', '<b>bold</b><p>two</p>']]);
    const event = { clientX: 0, clientY: 0, dataTransfer: { getData: (type: string) => data.get(type) ?? '' } } as unknown as DragEvent;
    expect(view.someProp('handleDrop', (drop) => drop(view, event, Slice.empty, false))).toBe(true);
    expect([editor.state.doc.childCount, segmentText(editor.state)]).toEqual([1, 'see all of you']);
    editor.detach();
  });
});

describe('a long segment in paragraphs', () => {
  const numbered = (count: number, ends: number[] = []) =>
    Array.from({ length: count }, (_, i) => ({ word: `w${i}${ends.includes(i) ? '.' : ''}` }));
  const lengths = (texts: string[]) => texts.map((t) => (t === '' ? 0 : t.split(' ').length));

  it.each<[string, { word: string }[], number[]]>([
    ['no words: one empty paragraph', [], [0]],
    ['an ordinary segment: one paragraph', numbered(30, [5, 29]), [30]],
    ['a sentence ending before the paragraph is long enough goes on', numbered(PARAGRAPH_WORDS + 20, [PARAGRAPH_WORDS - 11]), [PARAGRAPH_WORDS + 20]],
    ['a sentence ending once it is long enough closes it', numbered(PARAGRAPH_WORDS + 30, [PARAGRAPH_WORDS + 9]), [PARAGRAPH_WORDS + 10, 20]],
    ['closing marks after the full stop still end the sentence', numbered(PARAGRAPH_WORDS + 20).map((w, i) => (i === PARAGRAPH_WORDS + 4 ? { word: 'said."' } : w)), [PARAGRAPH_WORDS + 5, 15]],
    ['without sentence endings, the most words close it', numbered(2 * MOST_PARAGRAPH_WORDS + 1), [MOST_PARAGRAPH_WORDS, MOST_PARAGRAPH_WORDS, 1]],
  ])('%s', (_, list, expected) => {
    expect(lengths(paragraphsFor(list))).toEqual(expected);
    expect(paragraphsFor(list).join(' ')).toBe(list.map((w) => w.word).join(' '));
  });

  // Two paragraphs: the most words, then fifty more.
  const long = numbered(MOST_PARAGRAPH_WORDS + 50);
  const late = `w${MOST_PARAGRAPH_WORDS + 30}`;
  const text = long.map((w) => w.word).join(' ');
  const boundary = paragraphsFor(long)[0].length;

  it('reads as one text, its paragraphs one space apart', () => {
    const editor = new SegmentEditor(long);
    expect(editor.state.doc.childCount).toBe(2);
    expect(segmentText(editor.state)).toBe(text);
    editor.dispatch(replaceWordsTransaction(editor.state, numbered(3)));
    expect([editor.state.doc.childCount, segmentText(editor.state)]).toEqual([1, 'w0 w1 w2']);
    editor.dispatch(replaceWordsTransaction(editor.state, long));
    expect([editor.state.doc.childCount, segmentText(editor.state)]).toEqual([2, text]);
  });

  // The first paragraph's text starts at position 1, the second's two positions after the first's end.
  it.each([
    [0, 1],
    [7, 8],
    [boundary, boundary + 1],
    [boundary + 1, boundary + 3],
    [text.length, text.length + 2],
  ])('puts offset %d at position %d and back', (offset, position) => {
    const { doc } = createSegmentState(long);
    expect(positionAtOffset(doc, offset)).toBe(position);
    expect(offsetAtPosition(doc, position)).toBe(offset);
  });

  it('clamps offsets to the text', () => {
    const { doc } = createSegmentState(long);
    expect([positionAtOffset(doc, -4), positionAtOffset(doc, text.length + 9)]).toEqual([1, text.length + 2]);
  });

  it('types, places the caret and styles by offsets of the whole text', () => {
    const editor = new SegmentEditor(long);
    const at = text.indexOf(late);
    editor.dispatch(caretTransaction(editor.state, at + 2));
    expect(caretOffset(editor.state)).toBe(at + 2);
    editor.dispatch(editor.state.tr.insertText('X'));
    const typed = `${late.slice(0, 2)}X${late.slice(2)}`;
    expect(segmentText(editor.state)).toBe(text.replace(late, typed));
    // Heard words on both sides of the paragraph break, and the typed word active.
    const B = MOST_PARAGRAPH_WORDS;
    editor.setWordStates(long.map((_, i) => (i >= B - 5 && i < B + 5 ? 'heard' : i === B + 30 ? 'active' : 'plain')));
    const runs = wordDecorations(editor.state).find();
    expect(runs.map((d) => editor.state.doc.textBetween(d.from, d.to, ' '))).toEqual([long.slice(B - 5, B + 5).map((w) => w.word).join(' '), typed]);
    // A run over the paragraph break is drawn as one span in each paragraph.
    const place = document.createElement('div');
    editor.attach(place);
    expect(Array.from(place.querySelectorAll('[data-word-state="heard"]'), (e) => e.closest('p') === place.querySelectorAll('p')[0])).toEqual([true, false]);
    editor.detach();
  });

  it('joins the words on either side when the break between paragraphs is deleted', () => {
    const editor = new SegmentEditor(long);
    const view = editor.attach(document.createElement('div'));
    editor.dispatch(caretTransaction(editor.state, boundary + 1));
    expect(keyDown(view, 'Backspace')).toBe(true);
    expect(editor.state.doc.childCount).toBe(1);
    expect(segmentText(editor.state)).toBe(`${text.slice(0, boundary)}${text.slice(boundary + 1)}`);
    editor.undo();
    expect([editor.state.doc.childCount, segmentText(editor.state)]).toEqual([2, text]);
    editor.detach();
  });
});

describe('a segment whose state is not made yet', () => {
  const long = Array.from({ length: MOST_PARAGRAPH_WORDS + 5 }, (_, i) => ({ word: `w${i}` }));

  it('shows its text and paragraphs and takes new words without making its state', () => {
    const editor = new SegmentEditor(long);
    expect([editor.text, editor.paragraphs(), editor.undoDepth, editor.rebuildRunsIfStale()]).toEqual([
      long.map((w) => w.word).join(' '),
      paragraphsFor(long),
      0,
      false,
    ]);
    editor.replaceWords(words('see you'));
    expect([editor.made, editor.text, editor.paragraphs()]).toEqual([false, 'see you', ['see you']]);
  });

  it('is made from the words it last took once a view attaches, and then types, undoes and keeps both through a detach', () => {
    const editor = new SegmentEditor(words('see you'));
    editor.replaceWords(words('see you tomorrow'));
    const place = document.createElement('div');
    editor.attach(place);
    expect([editor.made, segmentText(editor.state), place.textContent]).toEqual([true, 'see you tomorrow', 'see you tomorrow']);
    typeAt(editor, 'see you tomorrow'.length, ' then');
    editor.detach();
    expect([editor.text, editor.paragraphs(), editor.undoDepth]).toEqual(['see you tomorrow then', ['see you tomorrow then'], 1]);
    editor.attach(place);
    expect(editor.undo()).toBe(true);
    expect(place.textContent).toBe('see you tomorrow');
    // Words from outside replace a made state's text outside its history.
    editor.replaceWords(words('yes'));
    expect([editor.text, editor.undoDepth]).toEqual(['yes', 0]);
    editor.detach();
  });

  it('is made by a command, a caret or a style, each on its words', () => {
    const cases: [string, (editor: SegmentEditor) => void][] = [
      ['undo', (editor) => editor.undo()],
      ['a caret', (editor) => editor.dispatch(caretTransaction(editor.state, 3))],
      ['word states', (editor) => editor.setWordStates(['heard', 'plain'])],
    ];
    for (const [label, make] of cases) {
      const editor = new SegmentEditor(words('see you'));
      make(editor);
      expect([label, editor.made, segmentText(editor.state)]).toEqual([label, true, 'see you']);
    }
  });
});

describe('heard words painted as a highlight, where the engine has highlights', () => {
  // The registry as an engine holds it: a highlight is a set of ranges.
  function withHighlights(run: (heard: () => string[]) => void) {
    const registry = new Map<string, Set<AbstractRange>>();
    vi.stubGlobal('CSS', { highlights: registry });
    vi.stubGlobal('Highlight', class extends Set<AbstractRange> {});
    const heard = () =>
      [...(registry.get('kiv-word-heard') ?? [])].map((painted) => {
        const range = document.createRange();
        range.setStart(painted.startContainer, painted.startOffset);
        range.setEnd(painted.endContainer, painted.endOffset);
        return range.toString();
      });
    try {
      run(heard);
    } finally {
      vi.unstubAllGlobals();
    }
  }

  it('paints the heard runs over the text and decorates the others, a confirmation changing no node', () => {
    withHighlights((heard) => {
      const editor = new SegmentEditor(words('see you soon tomorrow then'));
      editor.setWordStates(states('heard', 'heard', 'plain', 'active', 'plain'));
      const place = document.createElement('div');
      editor.attach(place);
      expect(heard()).toEqual(['see you']);
      expect(Array.from(place.querySelectorAll('[data-word-state]'), (e) => e.getAttribute('data-word-state'))).toEqual(['active']);

      const changes: MutationRecord[] = [];
      const observer = new MutationObserver((records) => changes.push(...records));
      observer.observe(place, { subtree: true, childList: true, characterData: true, attributes: true });
      editor.setWordStates(states('heard', 'heard', 'heard', 'active', 'plain'));
      changes.push(...observer.takeRecords());
      expect(heard()).toEqual(['see you soon']);
      expect(changes).toEqual([]);

      // Heard on either side of the active word: two runs, the active word in neither.
      editor.setWordStates(states('heard', 'heard', 'heard', 'active', 'heard'));
      expect(heard()).toEqual(['see you soon', 'then']);
      editor.detach();
      expect(heard()).toEqual([]);
    });
  });

  it('keeps the runs on their words through an edit and across paragraphs, and repaints a view attached again', () => {
    withHighlights((heard) => {
      const long = Array.from({ length: MOST_PARAGRAPH_WORDS + 4 }, (_, i) => `w${i}`).join(' ');
      const editor = new SegmentEditor(words(long));
      const place = document.createElement('div');
      editor.attach(place);
      const last = MOST_PARAGRAPH_WORDS + 3;
      editor.setWordStates(Array.from({ length: last + 1 }, (_, i): WordState => (i >= MOST_PARAGRAPH_WORDS - 2 && i <= MOST_PARAGRAPH_WORDS + 1 ? 'heard' : 'plain')));
      expect(place.querySelectorAll('p')).toHaveLength(2);
      const across = `w${MOST_PARAGRAPH_WORDS - 2} w${MOST_PARAGRAPH_WORDS - 1}w${MOST_PARAGRAPH_WORDS} w${MOST_PARAGRAPH_WORDS + 1}`;
      expect(heard()).toEqual([across]);

      // Typed at the start: the painted run moves with its words; typed inside it, it takes the text in.
      typeAt(editor, 0, 'so ');
      expect(heard()).toEqual([across]);
      const inside = segmentText(editor.state).indexOf(`w${MOST_PARAGRAPH_WORDS + 1}`) + 1;
      editor.dispatch(editor.state.tr.insertText('x', positionAtOffset(editor.state.doc, inside)));
      const typed = across.replace(/w(\d+)$/, 'wx$1');
      expect(heard()).toEqual([typed]);
      editor.detach();
      expect(heard()).toEqual([]);
      editor.attach(document.createElement('div'));
      expect(heard()).toEqual([typed]);
      editor.detach();
    });
  });

  it('leaves every state a decoration where the engine has no highlights', () => {
    const editor = new SegmentEditor(words('see you'));
    editor.setWordStates(states('heard', 'active'));
    expect(styled(editor)).toEqual([
      ['see', 'heard'],
      ['you', 'active'],
    ]);
  });
});
