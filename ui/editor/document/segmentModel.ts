// One speaker segment as an editor: a ProseMirror state holding the
// segment's words as plain text, its own undo history, and word styles as
// decorations (the heard words as highlights painted over the text, where the
// engine has them), so styling never touches the text or the history. The state
// lives without a view; a view attaches when the segment is shown and can go
// again without losing text, selection or history.
//
// A long segment is held as several paragraphs of 60 to 120 words, broken
// after a sentence: the browser lays out and shapes a whole paragraph on every
// key, and ProseMirror cuts a paragraph's text at every decoration, so one
// paragraph of 30,000 words cannot follow typing. The segment text is the
// paragraphs' texts joined with one space; offsets count over that text.

import { baseKeymap } from 'prosemirror-commands';
import { history, redo, undo, undoDepth } from 'prosemirror-history';
import { keymap } from 'prosemirror-keymap';
import { type Node as DocNode, Schema } from 'prosemirror-model';
import { type Command, EditorState, Plugin, PluginKey, TextSelection, type Transaction } from 'prosemirror-state';
import { Decoration, DecorationSet, EditorView, type EditorProps } from 'prosemirror-view';
import { type TokenSpan, tokenSpans } from '../../transcript';
import { lastAtOrBefore } from './blocks';
import { clearPaint, PAINTED_STATES, type PaintedRun, paintRuns, paintsWords } from './wordPaint';

/** Paragraphs of plain text only: no marks, no other nodes. */
export const segmentSchema = new Schema({
  nodes: {
    doc: { content: 'paragraph+' },
    paragraph: { content: 'text*', toDOM: () => ['p', { class: 'kiv-segment-text' }, 0], parseDOM: [{ tag: 'p' }] },
    text: {},
  },
  marks: {},
});

/** How a word is shown; "plain" words carry no decoration at all. */
export type WordState = 'plain' | 'flash' | 'active' | 'jump-origin' | 'heard' | 'selected';

/** The data attribute the active word's element carries, which other views look up. */
export const ACTIVE_WORD_ATTRIBUTE = 'data-proofreader-active-word';

/** A paragraph closes after a sentence once it holds this many words, */
export const PARAGRAPH_WORDS = 60;
/** and at this many words in any case. */
export const MOST_PARAGRAPH_WORDS = 120;

const SENTENCE_END = /[.!?…]["'”’)\]]*$/;

/** The segment text the editor shows for its words: one space between words. */
export function segmentTextFor(words: readonly { word: string }[]): string {
  return words.map((word) => word.word).join(' ');
}

/** The words' texts in paragraphs: one for a segment of ordinary length. */
export function paragraphsFor(words: readonly { word: string }[]): string[] {
  const paragraphs: string[] = [];
  let open: string[] = [];
  for (const { word } of words) {
    open.push(word);
    if ((open.length >= PARAGRAPH_WORDS && SENTENCE_END.test(word)) || open.length >= MOST_PARAGRAPH_WORDS) {
      paragraphs.push(open.join(' '));
      open = [];
    }
  }
  if (open.length > 0 || paragraphs.length === 0) paragraphs.push(open.join(' '));
  return paragraphs;
}

const paragraphNodes = (texts: readonly string[]) =>
  texts.map((text) => segmentSchema.node('paragraph', null, text ? [segmentSchema.text(text)] : []));

// Where each paragraph's text sits in the segment text and in the document.
interface TextLayout {
  text: string;
  spans: TokenSpan[];
  /** Offset in the segment text of each paragraph's first character. */
  offsets: number[];
  /** Document position of each paragraph's first character. */
  positions: number[];
}

// Computed once per document: restyling a 30,000-word block must not re-split its text on every tick.
const layouts = new WeakMap<DocNode, TextLayout>();
function layoutOf(doc: DocNode): TextLayout {
  let layout = layouts.get(doc);
  if (!layout) {
    const offsets: number[] = [];
    const positions: number[] = [];
    const texts: string[] = [];
    let offset = 0;
    doc.forEach((paragraph, position) => {
      offsets.push(offset);
      positions.push(position + 1);
      texts.push(paragraph.textContent);
      offset += paragraph.textContent.length + 1;
    });
    const text = texts.join(' ');
    layout = { text, spans: tokenSpans(text), offsets, positions };
    layouts.set(doc, layout);
  }
  return layout;
}

/** The document position of an offset in the segment text (clamped to the text). */
export function positionAtOffset(doc: DocNode, offset: number): number {
  const layout = layoutOf(doc);
  const at = Math.max(0, Math.min(offset, layout.text.length));
  const k = lastAtOrBefore(layout.offsets, at);
  return layout.positions[k] + Math.min(at - layout.offsets[k], doc.child(k).content.size);
}

/** The offset in the segment text of a document position. */
export function offsetAtPosition(doc: DocNode, position: number): number {
  const layout = layoutOf(doc);
  const k = lastAtOrBefore(layout.positions, position);
  return layout.offsets[k] + Math.max(0, Math.min(position - layout.positions[k], doc.child(k).content.size));
}

// A word that is looked up or points somewhere keeps a run of its own; runs of
// other states cover neighbouring words together, spaces included. Thousands
// of heard words as one span each make every key repaint and re-walk them.
const OWN_RUN_STATES: ReadonlySet<WordState> = new Set(['active', 'flash', 'jump-origin']);

interface StyledRun {
  first: number;
  last: number;
  state: WordState;
}

function runsOf(states: readonly WordState[]): StyledRun[] {
  const runs: StyledRun[] = [];
  for (let i = 0; i < states.length; i++) {
    const state = states[i];
    if (state === 'plain') continue;
    const open = runs[runs.length - 1];
    if (open && open.last === i - 1 && open.state === state && !OWN_RUN_STATES.has(state)) open.last = i;
    else runs.push({ first: i, last: i, state });
  }
  return runs;
}

const runKey = (run: StyledRun) => `${run.first}:${run.last}:${run.state}`;

function decorationFor(doc: DocNode, spans: readonly TokenSpan[], run: StyledRun): Decoration {
  const attrs: Record<string, string> = { class: `kiv-word kiv-word-${run.state}`, 'data-word-state': run.state };
  if (run.state === 'active') attrs[ACTIVE_WORD_ATTRIBUTE] = '1';
  return Decoration.inline(positionAtOffset(doc, spans[run.first].start), positionAtOffset(doc, spans[run.last].end), attrs, { state: run.state });
}

interface WordStyles {
  /** The state per token of the text the styles were set for. */
  states: readonly WordState[];
  set: DecorationSet;
  /** The decoration of each run while the text is unchanged since; none after an edit. */
  runs: Map<string, Decoration> | null;
  /** The runs painted over the text instead of decorated. */
  painted: readonly PaintedRun[];
}

const wordStylesKey = new PluginKey<WordStyles>('wordStyles');

// Removing decorations from a set costs in proportion to the set for each one
// removed, so beyond a few changes building the set anew is cheaper.
const MOST_CHANGES_IN_PLACE = 32;

function restyle(previous: WordStyles, states: readonly WordState[], state: EditorState): WordStyles {
  const { spans } = layoutOf(state.doc);
  const runs = new Map<string, Decoration>();
  const removed: Decoration[] = [];
  const added: Decoration[] = [];
  const painting = paintsWords();
  const painted: PaintedRun[] = [];
  for (const run of runsOf(states)) {
    if (painting && PAINTED_STATES.has(run.state)) {
      const from = positionAtOffset(state.doc, spans[run.first].start);
      painted.push({ from, to: positionAtOffset(state.doc, spans[run.last].end), state: run.state });
      continue;
    }
    const key = runKey(run);
    const kept = previous.runs?.get(key);
    const decoration = kept ?? decorationFor(state.doc, spans, run);
    if (!kept) added.push(decoration);
    runs.set(key, decoration);
  }
  if (previous.runs) {
    // Only the runs that changed are touched: a tick moves the active word and little else.
    for (const [key, decoration] of previous.runs) if (!runs.has(key)) removed.push(decoration);
    if (removed.length + added.length <= MOST_CHANGES_IN_PLACE) {
      return { states, set: previous.set.remove(removed).add(state.doc, added), runs, painted };
    }
  }
  return { states, set: DecorationSet.create(state.doc, [...runs.values()]), runs, painted };
}

// Painted runs follow their words through an edit as inline decorations do: text typed at either edge stays outside.
function mapPainted(painted: readonly PaintedRun[], tr: Transaction): PaintedRun[] {
  const mapped: PaintedRun[] = [];
  for (const run of painted) {
    const from = tr.mapping.map(run.from, 1);
    const to = tr.mapping.map(run.to, -1);
    if (from < to) mapped.push({ from, to, state: run.state });
  }
  return mapped;
}

const wordStyles = new Plugin<WordStyles>({
  key: wordStylesKey,
  state: {
    init: () => ({ states: [], set: DecorationSet.empty, runs: new Map(), painted: [] }),
    apply(tr, value, _old, state) {
      const states = tr.getMeta(wordStylesKey) as readonly WordState[] | undefined;
      // Styles follow their words through an edit until the next restyle.
      const current = tr.docChanged
        ? { states: value.states, set: value.set.map(tr.mapping, tr.doc), runs: null, painted: mapPainted(value.painted, tr) }
        : value;
      return states ? restyle(current, states, state) : current;
    },
  },
  props: {
    decorations: (state) => wordStylesKey.getState(state)?.set,
  },
});

const oneLine = (text: string) => text.replace(/\s+/g, ' ');

// Pasted and dropped content arrives as its plain text, whitespace collapsed
// into the paragraph at hand, never as markup or further paragraphs.
const plainTextPaste = new Plugin({
  props: {
    handlePaste(view, event) {
      const text = event.clipboardData?.getData('text/plain') ?? '';
      view.dispatch(view.state.tr.insertText(oneLine(text)).scrollIntoView());
      return true;
    },
    handleDrop(view, event, _slice, moved) {
      // A move inside the segment carries the segment's own plain text.
      if (moved) return false;
      const text = event.dataTransfer?.getData('text/plain') ?? '';
      const at = view.posAtCoords({ left: event.clientX, top: event.clientY });
      if (text && at) view.dispatch(view.state.tr.insertText(oneLine(text), at.pos));
      return true;
    },
  },
});

// Enter never breaks the text unless the segment's own keys do.
const SEGMENT_KEYS: Record<string, Command> = {
  Enter: () => true,
  'Shift-Enter': () => true,
  'Mod-z': undo,
  'Shift-Mod-z': redo,
  'Mod-y': redo,
};

export interface SegmentOptions {
  /** Keys that run before every other binding (Enter split, arrows across segments, double space). */
  keys?: Record<string, Command>;
}

/** A segment's editor state for its words, with its history, keys and word styles. */
export function createSegmentState(words: readonly { word: string }[], options: SegmentOptions = {}): EditorState {
  return EditorState.create({
    doc: segmentSchema.node('doc', null, paragraphNodes(paragraphsFor(words))),
    plugins: [keymap(options.keys ?? {}), keymap(SEGMENT_KEYS), keymap(baseKeymap), history(), plainTextPaste, wordStyles],
  });
}

/** The segment's text as typed: its paragraphs joined with one space. */
export const segmentText = (state: EditorState) => layoutOf(state.doc).text;

/** The caret's character offset in the segment text (the selection's head). */
export const caretOffset = (state: EditorState) => offsetAtPosition(state.doc, state.selection.head);

/** The decorations of the styled words. */
export const wordDecorations = (state: EditorState): DecorationSet => wordStylesKey.getState(state)?.set ?? DecorationSet.empty;

/** The runs of words painted over the text (document positions), rather than decorated. */
export const paintedRunsOf = (state: EditorState): readonly PaintedRun[] => wordStylesKey.getState(state)?.painted ?? [];

/** The word states last set. */
export const wordStatesOf = (state: EditorState): readonly WordState[] => wordStylesKey.getState(state)?.states ?? [];

/**
 * A transaction giving the words these states, or none when nothing would
 * change or the text no longer has one token per state (mid-edit).
 */
export function wordStatesTransaction(state: EditorState, states: readonly WordState[]): Transaction | null {
  const styles = wordStylesKey.getState(state);
  if (styles && styles.runs && styles.states.length === states.length && styles.states.every((s, i) => s === states[i])) return null;
  if (layoutOf(state.doc).spans.length !== states.length) return null;
  return state.tr.setMeta(wordStylesKey, states).setMeta('addToHistory', false);
}

/**
 * Whether the word styles still sit on the text's words: false once an edit
 * left a styled run holding a space inside it, or the text with another
 * number of words than the styles were set for.
 */
export function wordRunsMatchText(state: EditorState): boolean {
  const styles = wordStylesKey.getState(state);
  if (!styles || styles.runs || styles.states.length === 0) return true;
  const { spans } = layoutOf(state.doc);
  if (styles.states.length !== spans.length) return false;
  const starts = new Set(spans.map((span) => span.start));
  const ends = new Set(spans.map((span) => span.end));
  const onWords = (run: { from: number; to: number }) => starts.has(offsetAtPosition(state.doc, run.from)) && ends.has(offsetAtPosition(state.doc, run.to));
  return styles.set.find().every(onWords) && styles.painted.every(onWords);
}

/** A transaction setting the styles anew on the text's own words, all plain, outside the history. */
export function resetWordRunsTransaction(state: EditorState): Transaction {
  const states = layoutOf(state.doc).spans.map((): WordState => 'plain');
  return state.tr.setMeta(wordStylesKey, states).setMeta('addToHistory', false);
}

/** A transaction putting the text of these words in place of the segment's, outside the history. */
export function replaceWordsTransaction(state: EditorState, words: readonly { word: string }[]): Transaction {
  return state.tr.setMeta('addToHistory', false).replaceWith(0, state.doc.content.size, paragraphNodes(paragraphsFor(words)));
}

/** A transaction placing a collapsed caret at this offset of the segment text (clamped). */
export function caretTransaction(state: EditorState, offset: number): Transaction {
  return state.tr.setSelection(TextSelection.create(state.doc, positionAtOffset(state.doc, offset)));
}

export interface SegmentViewOptions {
  /** Called after every transaction, with the state it produced. */
  onChange?: (state: EditorState, tr: Transaction) => void;
  /** Further view properties (event handlers, attributes). */
  props?: Omit<EditorProps, 'state' | 'dispatchTransaction'>;
}

/**
 * A segment's editor: its state lives here whether or not a view is attached,
 * so a segment off screen keeps its text, selection and undo history. The
 * state is made the first time it is asked for (a view, a key, a caret): until
 * then the segment holds only its words, since a long hearing's thousands of
 * segments far from the window would otherwise each build a document and its
 * plugins' states when the transcript opens.
 */
export class SegmentEditor {
  private current: EditorState | null = null;
  // The words the state is to be made of, while it is not made.
  private words: readonly { word: string }[];
  private view: EditorView | null = null;
  /** Attaches a view where the segment is shown, for a caller that needs one now (focus, scroll); none when it cannot. */
  requestView: (() => void) | null = null;

  constructor(
    words: readonly { word: string }[],
    private readonly options: SegmentViewOptions & SegmentOptions = {},
  ) {
    this.words = words;
  }

  get state(): EditorState {
    return (this.current ??= createSegmentState(this.words, this.options));
  }

  /** Whether the state has been made; before, the segment has no selection and no history. */
  get made(): boolean {
    return this.current !== null;
  }

  /** The segment text, without making the state. */
  get text(): string {
    return this.current ? segmentText(this.current) : segmentTextFor(this.words);
  }

  /** The texts of the paragraphs as a view draws them, without making the state. */
  paragraphs(): string[] {
    if (!this.current) return paragraphsFor(this.words);
    const texts: string[] = [];
    this.current.doc.forEach((paragraph) => texts.push(paragraph.textContent));
    return texts;
  }

  /**
   * Puts the text of these words in place of the segment's, outside the history;
   * `meta` marks the transaction for the change listener. A segment whose state
   * is not made only takes the words.
   */
  replaceWords(words: readonly { word: string }[], meta?: string): void {
    if (!this.current) {
      this.words = words;
      return;
    }
    const tr = replaceWordsTransaction(this.current, words);
    this.dispatch(meta ? tr.setMeta(meta, true) : tr);
  }

  get attached(): boolean {
    return this.view !== null;
  }

  /** The attached view's element, or none. */
  get dom(): HTMLElement | null {
    return this.view?.dom ?? null;
  }

  /** Whether an input method is composing text in the attached view. */
  get composing(): boolean {
    return this.view?.composing ?? false;
  }

  dispatch = (tr: Transaction): void => {
    this.current = this.state.apply(tr);
    if (this.view) {
      this.view.updateState(this.current);
      this.paint();
    }
    this.options.onChange?.(this.current, tr);
  };

  // The painted runs go over the view's text as it stands after each update.
  private paint(): void {
    if (this.view && paintsWords()) paintRuns(this, this.view, paintedRunsOf(this.state));
  }

  /** Runs a command (undo, redo, a key's) on the segment, mounted or not. */
  run(command: Command): boolean {
    return command(this.state, this.dispatch, this.view ?? undefined);
  }

  undo = (): boolean => this.run(undo);
  redo = (): boolean => this.run(redo);
  get undoDepth(): number {
    return this.current ? undoDepth(this.current) : 0;
  }

  setWordStates(states: readonly WordState[]): boolean {
    const tr = wordStatesTransaction(this.state, states);
    if (tr) this.dispatch(tr);
    return tr !== null;
  }

  /** Sets the word styles anew when an edit has left them off the words; whether it did. */
  rebuildRunsIfStale(): boolean {
    if (!this.current || wordRunsMatchText(this.current)) return false;
    this.dispatch(resetWordRunsTransaction(this.current));
    return true;
  }

  /** Shows the segment in this element; the state carries on from where it was. */
  attach(place: HTMLElement): EditorView {
    this.detach();
    this.view = new EditorView(place, {
      ...this.options.props,
      state: this.state,
      dispatchTransaction: this.dispatch,
    });
    this.paint();
    return this.view;
  }

  /** Removes the view; text, selection and history stay. */
  detach(): void {
    if (this.view) clearPaint(this);
    this.view?.destroy();
    this.view = null;
  }

  focus(): void {
    this.view?.focus();
  }
}
