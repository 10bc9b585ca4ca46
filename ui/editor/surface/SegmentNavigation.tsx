// One surface's segments as a row the caret can move along: each mounted
// segment registers its editor under its block index, and the keys and the
// Enter split move focus through here.

import { createContext, type ReactNode, useContext, useMemo, useRef, useState } from 'react';
import type { SegmentEditor } from '../document/segmentModel';
import { caretTransaction, segmentText } from '../document/segmentModel';

export type CaretPlace = 'start' | 'end';

export interface SegmentNavigationValue {
  blockCount: number;
  registerEditor(index: number, editor: SegmentEditor): void;
  unregisterEditor(index: number, editor?: SegmentEditor): void;
  /** Focuses the block's editor with the caret at its start or end; false without one. */
  focusBlock(index: number, place: CaretPlace): boolean;
  navigateToAdjacentBlock(index: number, direction: 'prev' | 'next'): boolean;
  notifyFocus(index: number): void;
  notifyBlur(index: number): void;
  /** The focused block, or none. */
  activeBlockIndex: number | null;
}

const SegmentNavigationContext = createContext<SegmentNavigationValue | null>(null);

/** Places the caret and focuses the editor, mounted or about to be. */
export function focusEditor(editor: SegmentEditor, place: CaretPlace): void {
  editor.dispatch(caretTransaction(editor.state, place === 'start' ? 0 : segmentText(editor.state).length));
  editor.focus();
}

export function SegmentNavigationProvider({ blockCount, children }: { blockCount: number; children: ReactNode }) {
  const editors = useRef(new Map<number, SegmentEditor>());
  const [activeBlockIndex, setActiveBlockIndex] = useState<number | null>(null);

  const operations = useMemo(() => {
    const focusBlock = (index: number, place: CaretPlace) => {
      const editor = editors.current.get(index);
      if (editor && !editor.attached) editor.requestView?.();
      if (!editor?.attached) return false;
      focusEditor(editor, place);
      return true;
    };
    return {
      registerEditor: (index: number, editor: SegmentEditor) => void editors.current.set(index, editor),
      // A segment remounted under another index must not unregister its successor.
      unregisterEditor: (index: number, editor?: SegmentEditor) => {
        if (!editor || editors.current.get(index) === editor) editors.current.delete(index);
      },
      focusBlock,
      navigateToAdjacentBlock: (index: number, direction: 'prev' | 'next') =>
        direction === 'prev' ? focusBlock(index - 1, 'end') : focusBlock(index + 1, 'start'),
      notifyFocus: (index: number) => setActiveBlockIndex(index),
      notifyBlur: (index: number) => setActiveBlockIndex((active) => (active === index ? null : active)),
    };
  }, []);

  const value = useMemo(() => ({ ...operations, blockCount, activeBlockIndex }), [operations, blockCount, activeBlockIndex]);
  return <SegmentNavigationContext.Provider value={value}>{children}</SegmentNavigationContext.Provider>;
}

export function useSegmentNavigation(): SegmentNavigationValue {
  const value = useContext(SegmentNavigationContext);
  if (!value) throw new Error('useSegmentNavigation must be used within a SegmentNavigationProvider');
  return value;
}
