import { AllSelection, TextSelection } from 'prosemirror-state';
import { describe, expect, it } from 'vitest';
import { DOUBLE_SPACE_MS, DoubleSpace, type SegmentKey, segmentKeyAction } from './keys';
import { caretTransaction, createSegmentState } from './segmentModel';

const words = (text: string) => text.split(' ').map((word) => ({ word }));

// The segment "see you" with a caret at an offset, a range, or everything selected.
function stateWith(selection: number | [number, number] | 'all') {
  const state = createSegmentState(words('see you'));
  if (selection === 'all') return state.apply(state.tr.setSelection(new AllSelection(state.doc)));
  if (typeof selection === 'number') return state.apply(caretTransaction(state, selection));
  return state.apply(state.tr.setSelection(TextSelection.create(state.doc, 1 + selection[0], 1 + selection[1])));
}

describe('the keys of a segment', () => {
  it('swallow Backspace and Delete only at a collapsed caret on the edge, so a selection is still deleted', () => {
    const cases: [string, number | [number, number] | 'all', string | null][] = [
      ['Backspace', 0, 'swallow'],
      ['Backspace', 3, null],
      // The anchor on the first character with text selected: the selection goes.
      ['Backspace', [0, 3], null],
      ['Backspace', 'all', null],
      ['Delete', 7, 'swallow'],
      ['Delete', 0, null],
      ['Delete', [4, 7], null],
      ['Delete', 'all', null],
    ];
    for (const [key, selection, expected] of cases) expect([key, selection, segmentKeyAction({ key }, stateWith(selection))]).toEqual([key, selection, expected]);
  });

  it('split on Enter, insert nothing on Shift+Enter, cross segments with the arrows only from the edges, and leave on Escape', () => {
    const cases: [SegmentKey, number | [number, number], string | null][] = [
      [{ key: 'Enter' }, 3, 'split'],
      [{ key: 'Enter', shiftKey: true }, 3, 'swallow'],
      [{ key: 'ArrowUp' }, 0, 'previous-segment'],
      [{ key: 'ArrowUp' }, 2, null],
      [{ key: 'ArrowUp' }, [0, 2], null],
      [{ key: 'ArrowDown' }, 7, 'next-segment'],
      [{ key: 'ArrowDown' }, 6, null],
      [{ key: 'ArrowDown', shiftKey: true }, 7, null],
      [{ key: 'Backspace', ctrlKey: true }, 0, null],
      [{ key: 'a' }, 0, null],
      [{ key: 'Escape' }, 3, 'leave'],
      [{ key: 'Escape' }, [0, 7], 'leave'],
    ];
    for (const [event, selection, expected] of cases) expect([event, segmentKeyAction(event, stateWith(selection))]).toEqual([event, expected]);
  });
});

describe('the double Space', () => {
  it('fires on the second plain Space within the window, and any other key, a repeat or a modifier starts again', () => {
    const cases: [string, [SegmentKey, number][], boolean[]][] = [
      ['two quick Spaces', [[{ key: ' ' }, 0], [{ key: ' ' }, DOUBLE_SPACE_MS]], [false, true]],
      ['too slow', [[{ key: ' ' }, 0], [{ key: ' ' }, DOUBLE_SPACE_MS + 1]], [false, false]],
      ['a key between', [[{ key: ' ' }, 0], [{ key: 'a' }, 50], [{ key: ' ' }, 100]], [false, false, false]],
      ['held down', [[{ key: ' ' }, 0], [{ key: ' ', repeat: true }, 30], [{ key: ' ', repeat: true }, 60]], [false, false, false]],
      ['with Shift', [[{ key: ' ' }, 0], [{ key: ' ', shiftKey: true }, 50]], [false, false]],
      ['three in a row', [[{ key: ' ' }, 0], [{ key: ' ' }, 50], [{ key: ' ' }, 100]], [false, true, false]],
    ];
    for (const [name, presses, expected] of cases) {
      const counter = new DoubleSpace();
      expect([name, presses.map(([event, at]) => counter.press(event, at))]).toEqual([name, expected]);
    }
  });
});
