// The transcript surfaces the benchmark opens, types into and restyles: the
// segment editor on ProseMirror (one editor per speaker segment, word styles as
// decorations) and the two references it is measured against, the same text
// as static spans and as plain editable paragraphs.

import { caretTransaction, paragraphsFor, SegmentEditor, segmentText } from '../../editor/document/segmentModel';
import type { FixtureParagraph } from '../../editor/document/wordFixtures';
import { wordStatesAt } from './wordStates';

export interface BenchSurface {
  /** A collapsed caret in a block, in a word, after this many of its characters, and the focus there. */
  focusAt(block: number, word: number, charInWord: number): void;
  /** Restyles every block shown for playhead t, as one decoration tick does. */
  restyle(t: number, heardOn: boolean): void;
  /** A block's text as it stands, to check that keys landed. */
  textOf(block: number): string;
  destroy(): void;
}

export interface SurfaceOptions {
  /** Editors for the first blocks only, the rest as their plain text until shown. */
  lazy: boolean;
  /** Plain paragraphs: a long block in paragraphs as the segment editor holds it. */
  split: boolean;
}

/** How many blocks fill a window, as the lazy surfaces mount them. */
export const FIRST_SCREEN_BLOCKS = 40;

function blockShell(root: HTMLElement, paragraph: FixtureParagraph): HTMLElement {
  const section = document.createElement('section');
  section.className = 'bench-block';
  const header = document.createElement('header');
  header.textContent = paragraph.speaker || 'SPEAKER';
  const body = document.createElement('div');
  body.className = 'bench-body';
  section.append(header, body);
  root.append(section);
  return body;
}

/** One span per word, in the paragraphs the editor holds them in, as a read-only view draws a segment. */
function staticSpans(body: HTMLElement, paragraph: FixtureParagraph) {
  for (const text of paragraphsFor(paragraph.words)) {
    const p = document.createElement('p');
    p.className = 'kiv-segment-text';
    const words = text.split(' ');
    words.forEach((word, i) => {
      const span = document.createElement('span');
      span.textContent = i < words.length - 1 ? `${word} ` : word;
      p.append(span);
    });
    body.append(p);
  }
}

function caretIn(node: Node, offset: number, focusable: HTMLElement) {
  focusable.focus();
  const range = document.createRange();
  range.setStart(node, offset);
  range.collapse(true);
  const selection = window.getSelection()!;
  selection.removeAllRanges();
  selection.addRange(range);
}

const wordOffset = (paragraph: FixtureParagraph, word: number, charInWord: number) =>
  paragraph.words.slice(0, word).reduce((sum, w) => sum + w.word.length + 1, 0) + charInWord;

export function mountStatic(root: HTMLElement, paragraphs: readonly FixtureParagraph[]): BenchSurface {
  for (const paragraph of paragraphs) staticSpans(blockShell(root, paragraph), paragraph);
  return {
    focusAt: () => {
      throw new Error('static spans take no keys');
    },
    restyle: () => {},
    textOf: (block) => paragraphs[block].words.map((w) => w.word).join(' '),
    destroy: () => root.replaceChildren(),
  };
}

/**
 * The same text in one contenteditable paragraph per block, what the browser
 * alone costs per key; split, a long block in paragraphs as the editor holds it.
 */
export function mountPlain(root: HTMLElement, paragraphs: readonly FixtureParagraph[], options: SurfaceOptions): BenchSurface {
  const editables = paragraphs.map((paragraph) => {
    const editable = document.createElement('div');
    editable.contentEditable = 'true';
    editable.spellcheck = false;
    for (const text of options.split ? paragraphsFor(paragraph.words) : [paragraph.words.map((w) => w.word).join(' ')]) {
      const p = document.createElement('p');
      p.className = 'kiv-segment-text';
      p.textContent = text;
      editable.append(p);
    }
    blockShell(root, paragraph).append(editable);
    return editable;
  });
  return {
    focusAt(block, word, charInWord) {
      // The text node and offset of the caret, walking the paragraphs one space apart.
      let offset = wordOffset(paragraphs[block], word, charInWord);
      for (const p of editables[block].children) {
        const length = p.textContent!.length;
        if (offset <= length) return caretIn(p.firstChild!, offset, editables[block]);
        offset -= length + 1;
      }
    },
    restyle: () => {},
    textOf: (block) => Array.from(editables[block].children, (p) => p.textContent).join(' '),
    destroy: () => root.replaceChildren(),
  };
}

/** The segment text as the editor draws it, without a view: what an unmounted segment shows. */
function plainParagraphs(body: HTMLElement, paragraph: FixtureParagraph) {
  for (const text of paragraphsFor(paragraph.words)) {
    const p = document.createElement('p');
    p.className = 'kiv-segment-text';
    p.textContent = text;
    body.append(p);
  }
}

export function mountProseMirror(root: HTMLElement, paragraphs: readonly FixtureParagraph[], options: SurfaceOptions): BenchSurface {
  const editors = paragraphs.map((paragraph) => new SegmentEditor(paragraph.words, { props: { attributes: { spellcheck: 'false' } } }));
  paragraphs.forEach((paragraph, b) => {
    const body = blockShell(root, paragraph);
    if (!options.lazy || b < FIRST_SCREEN_BLOCKS) editors[b].attach(body);
    else plainParagraphs(body, paragraph);
  });
  return {
    focusAt(block, word, charInWord) {
      const editor = editors[block];
      editor.dispatch(caretTransaction(editor.state, wordOffset(paragraphs[block], word, charInWord)));
      editor.focus();
    },
    restyle(t, heardOn) {
      // Segments without a view are off screen: their states wait until one attaches.
      paragraphs.forEach((paragraph, b) => editors[b].attached && editors[b].setWordStates(wordStatesAt(paragraph.words, t, heardOn)));
    },
    textOf: (block) => segmentText(editors[block].state),
    destroy() {
      editors.forEach((editor) => editor.detach());
      root.replaceChildren();
    },
  };
}
