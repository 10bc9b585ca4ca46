// One block's editor on the surface. While it is focused, typing re-times a
// preview of the words at once and commits 400 ms after the last change or
// on blur; while it is not, it follows the words from outside. The word-list
// operations themselves are the surface's (`SegmentActions`). Its editor view
// attaches only while the segment is near the window; away from it the
// segment shows its text as plain paragraphs and keeps its editor state.

import { memo, useEffect, useLayoutEffect, useMemo, useRef, useState } from 'react';
import type { EditorState, Transaction } from 'prosemirror-state';
import type { EditorView } from 'prosemirror-view';
import { type EditorWord, wordIndexAtOffset } from '../../transcript';
import type { EditorBlock } from '../document/blocks';
import { type HighlightContext, timeSpanOf, type TimeSpan, wordStatesFor } from './highlight';
import { DoubleSpace, inSegmentEditor, SEGMENT_EDITOR_ATTRIBUTE, segmentKeyAction } from '../document/keys';
import { offsetAtPosition, SegmentEditor, segmentText, segmentTextFor } from '../document/segmentModel';
import { useSegmentNavigation } from './SegmentNavigation';
import { useSurface } from './surfaceObservers';

/** Milliseconds from the last change of a focused segment to its commit. */
export const COMMIT_DELAY_MS = 400;

/**
 * Commits the focused segment's edit now, the way leaving it does: its words go
 * into the list and on to the page's save. Nothing happens when no segment has focus.
 */
export function commitFocusedSegment(): void {
  const active = document.activeElement;
  if (active instanceof HTMLElement && inSegmentEditor(active)) active.blur();
}

/** What a segment asks of the surface; every call reads the surface's latest words. */
export interface SegmentActions {
  /** The block's words re-timed from the text, unpolished, for the highlighting. */
  preview(block: EditorBlock, text: string): EditorWord[];
  /** Puts the text's words in place of the block's; the block's new words, or none when nothing changed. */
  commit(editorKey: string, block: EditorBlock, text: string): readonly EditorWord[] | null;
  /** The Enter split at the caret; then the next segment takes focus. */
  split(block: EditorBlock, blockIndex: number, text: string, caret: number): void;
  togglePlayback(): void;
  wordClick(event: MouseEvent, word: EditorWord, block: EditorBlock, blockIndex: number): void;
  /** The words a segment's highlighting follows while it is edited; none when they are the block's own. */
  showPreview(blockIndex: number, words: readonly EditorWord[] | null): void;
}

export interface ProofreadSegmentProps {
  block: EditorBlock;
  blockIndex: number;
  /** The editor's identity on the surface. */
  editorKey: string;
  actions: SegmentActions;
}

const OUTSIDE = 'kivOutsideWords';
const SURFACE_SELECTOR = '[data-proofreader-unified-transcript="true"]';
const BLOCK_SELECTOR = 'section[data-proofreader-block-index]';

const EDITOR_CLASS = 'kiv-segment-editor whitespace-pre-wrap break-words outline-none';

// The segment's text as the attached view draws it, for a segment without one.
function showStatic(place: HTMLElement, segment: SegmentEditor) {
  const body = document.createElement('div');
  body.className = EDITOR_CLASS;
  // Lines break as in an editable element, so the segment keeps its height when its view attaches.
  body.style.setProperty('-webkit-line-break', 'after-white-space');
  body.style.overflowWrap = 'break-word';
  for (const text of segment.paragraphs()) {
    const p = document.createElement('p');
    p.className = 'kiv-segment-text';
    p.textContent = text;
    body.append(p);
  }
  place.replaceChildren(body);
}

interface EditingState {
  focused: boolean;
  /** Typed into since the last commit. */
  dirty: boolean;
  timer: ReturnType<typeof setTimeout> | undefined;
}

function ProofreadSegmentView({ block, blockIndex, editorKey, actions }: ProofreadSegmentProps) {
  const navigation = useSegmentNavigation();
  const latest = useRef({ block, blockIndex, actions, navigation });
  useLayoutEffect(() => {
    latest.current = { block, blockIndex, actions, navigation };
  });
  const { ticker, observers } = useSurface();
  const editing = useRef<EditingState>({ focused: false, dirty: false, timer: undefined });
  // The words the highlighting follows while the text differs from the block's.
  const preview = useRef<{ words: readonly EditorWord[]; span: TimeSpan } | null>(null);
  const doubleSpace = useRef(new DoubleSpace());
  const place = useRef<HTMLDivElement>(null);

  const [editor] = useState(() => {
    const setPreview = (words: readonly EditorWord[] | null) => {
      const had = preview.current !== null;
      preview.current = words ? { words, span: timeSpanOf(words) } : null;
      latest.current.actions.showPreview(latest.current.blockIndex, words);
      if (words || had) restyle(ticker.context);
    };

    // The word states for this context, unless a text selection is being made or the text has another number of words.
    const styleWords = (context: HighlightContext) => {
      if (editing.current.focused && !segment.state.selection.empty) return;
      const words = preview.current?.words ?? latest.current.block.visibleWords;
      segment.setWordStates(wordStatesFor(words, context, false));
    };
    const restyle = (context: HighlightContext) => {
      if (segment.attached) styleWords(context);
    };

    const stopTimer = () => {
      clearTimeout(editing.current.timer);
      editing.current.timer = undefined;
    };

    // The edit goes into the whole list now; the block's words it gave, or none.
    const commitNow = (): readonly EditorWord[] | null => {
      stopTimer();
      if (!editing.current.dirty) return null;
      editing.current.dirty = false;
      const { block: current, actions: now } = latest.current;
      setPreview(null);
      return now.commit(editorKey, current, segmentText(segment.state));
    };

    const onTimer = () => {
      // Composed text is not final until the input method lets go of it.
      if (segment.composing) {
        editing.current.timer = setTimeout(onTimer, COMMIT_DELAY_MS);
        return;
      }
      editing.current.timer = undefined;
      segment.rebuildRunsIfStale();
      commitNow();
    };

    const onChange = (state: EditorState, tr: Transaction) => {
      // A text selection made or let go of changes whether the active word shows.
      if (state.selection.empty !== lastSelectionEmpty) {
        lastSelectionEmpty = state.selection.empty;
        if (lastSelectionEmpty) restyle(ticker.context);
      }
      if (tr.getMeta(OUTSIDE) || !editing.current.focused || (!tr.docChanged && !tr.selectionSet)) return;
      if (tr.docChanged) editing.current.dirty = true;
      const { block: current, actions: now } = latest.current;
      if (editing.current.dirty) {
        const text = segmentText(segment.state);
        setPreview(text === segmentTextFor(current.visibleWords) ? null : now.preview(current, text));
      }
      stopTimer();
      editing.current.timer = setTimeout(onTimer, COMMIT_DELAY_MS);
    };

    let lastSelectionEmpty = true;

    const rebuildFrom = (words: readonly EditorWord[]) => {
      if (segment.text === segmentTextFor(words)) return;
      segment.replaceWords(words, OUTSIDE);
      if (!segment.attached && place.current) showStatic(place.current, segment);
    };

    const onKeyDown = (view: EditorView, event: KeyboardEvent): boolean => {
      const { block: current, blockIndex: index, actions: now, navigation: nav } = latest.current;
      if (doubleSpace.current.press(event, event.timeStamp)) {
        now.togglePlayback();
        return true;
      }
      switch (segmentKeyAction(event, view.state)) {
        case 'swallow':
          return true;
        case 'split':
          stopTimer();
          editing.current.dirty = false;
          setPreview(null);
          now.split(current, index, segmentText(view.state), offsetAtPosition(view.state.doc, view.state.selection.head));
          return true;
        case 'previous-segment':
          return nav.navigateToAdjacentBlock(index, 'prev');
        case 'next-segment':
          return nav.navigateToAdjacentBlock(index, 'next');
        case 'leave': {
          // The segment's block takes the focus, so the keyboard stays where the reader was.
          const surface = view.dom.closest(SURFACE_SELECTOR);
          const place = `section[data-proofreader-block-index="${index}"]`;
          const block = view.dom.closest<HTMLElement>(BLOCK_SELECTOR);
          if (block) block.focus({ preventScroll: true });
          else view.dom.blur();
          // The commit on leaving can draw the block anew, and the focus would fall to the page:
          // the block now in its place takes it.
          requestAnimationFrame(() => {
            if (document.activeElement && document.activeElement !== document.body) return;
            surface?.querySelector<HTMLElement>(place)?.focus({ preventScroll: true });
          });
          return true;
        }
        default:
          return false;
      }
    };

    const onClick = (view: EditorView, position: number, event: MouseEvent): boolean => {
      if (event.button !== 0 || event.metaKey || event.ctrlKey) return false;
      const { block: current, blockIndex: index, actions: now } = latest.current;
      const text = segmentText(view.state);
      const words = editing.current.dirty ? now.preview(current, text) : current.visibleWords;
      const word = words[wordIndexAtOffset(text, offsetAtPosition(view.state.doc, position))];
      if (word && Number.isFinite(word.start) && Number.isFinite(word.end)) now.wordClick(event, word, current, index);
      return false;
    };

    const segment: SegmentEditor = new SegmentEditor(block.visibleWords, {
      onChange,
      props: {
        attributes: { class: EDITOR_CLASS, [SEGMENT_EDITOR_ATTRIBUTE]: `ProofreadSegment-${editorKey}`, 'aria-label': 'Segment text' },
        handleKeyDown: onKeyDown,
        handleClick: onClick,
        handleDOMEvents: {
          focus: () => {
            editing.current.focused = true;
            doubleSpace.current.reset();
            latest.current.navigation.notifyFocus(latest.current.blockIndex);
            return false;
          },
          blur: (_view, event) => {
            editing.current.focused = false;
            const next = (event as FocusEvent).relatedTarget;
            const staysInside = next instanceof Element && next.closest(SURFACE_SELECTOR) !== null;
            if (!staysInside) latest.current.navigation.notifyBlur(latest.current.blockIndex);
            const committed = commitNow();
            rebuildFrom(committed ?? latest.current.block.visibleWords);
            return false;
          },
        },
      },
    });
    return Object.assign(segment, { commitNow, rebuildFrom, restyle, styleWords });
  });

  useLayoutEffect(() => {
    const element = place.current!;
    showStatic(element, editor);
    const attach = () => {
      if (editor.attached) return;
      // The states go in before the view draws: a restyle of a drawn view reads
      // the page's selection back, which lays out the whole page first.
      editor.styleWords(ticker.context);
      // The view takes the static text's place rather than showing beside it.
      element.replaceChildren();
      editor.attach(element);
    };
    editor.requestView = attach;
    const stopWatching = observers.watchNear(element, (near) => {
      if (near) attach();
      else if (editor.attached && !editing.current.focused && !editing.current.dirty) {
        editor.detach();
        showStatic(element, editor);
      }
    });
    return () => {
      stopWatching();
      editor.requestView = null;
      // A segment leaving the surface mid-edit keeps the edit.
      editor.commitNow();
      editor.detach();
    };
  }, [editor, observers, ticker]);

  useLayoutEffect(() => {
    navigation.registerEditor(blockIndex, editor);
    return () => navigation.unregisterEditor(blockIndex, editor);
  }, [navigation, blockIndex, editor]);

  // Words from outside show while the segment is not being edited; a focused segment takes them on blur.
  const words = block.visibleWords;
  useEffect(() => {
    if (!editing.current.focused && !editing.current.dirty) editor.rebuildFrom(words);
  }, [editor, words]);

  // The ticker restyles the segment when the playback state it can see changes; its own words' changes restyle it here.
  const span = useMemo(() => timeSpanOf(words), [words]);
  useEffect(() => ticker.register({ span: () => preview.current?.span ?? span, restyle: editor.restyle }), [ticker, editor, span]);
  useEffect(() => {
    editor.restyle(ticker.context);
  }, [editor, ticker, words]);

  return <div ref={place} className="kiv-segment min-h-6 text-sm leading-6 text-ink" />;
}

export const ProofreadSegment = memo(ProofreadSegmentView);
