import { act, render } from '@testing-library/react';
import { createElement, type ReactNode } from 'react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import type { PageStore } from '../../core/pageStore';
import { AudioSyncProvider, type AudioSyncValue, stickyKeyAction, useAudioSyncStore } from '../../playback';
import { LaserPointer } from './LaserPointer';
import { ProofreaderHotkeys, usePaletteShortcut } from './ProofreaderHotkeys';
import { type HotkeyContext, type HotkeyPress, isPaletteShortcut, laserKeyAction, listHistoryKey, proofreaderKeyDecision, wordStepTarget } from './proofreaderKeys';
import { SegmentEditor, segmentText } from '../document/segmentModel';

const WORDS = [
  { start: 1, end: 2 },
  { start: 3, end: 4 },
  { start: 5, end: 6 },
];

const press = (over: Partial<HotkeyPress>): HotkeyPress => ({
  key: '',
  code: '',
  repeat: false,
  metaKey: false,
  ctrlKey: false,
  altKey: false,
  shiftKey: false,
  target: null,
  ...over,
});

const context = (over: Partial<HotkeyContext> = {}): HotkeyContext => ({ words: WORDS, currentTime: 10, duration: 60, jumpOriginTime: null, ...over });

// Controls that move by the arrows themselves.
const fader = Object.assign(document.createElement('input'), { type: 'range' });
const gutter = document.createElement('div');
gutter.setAttribute('role', 'toolbar');
gutter.append(document.createElement('button'));
const inGutter = gutter.firstElementChild!;
// A segment's editor, and editable content that is none.
const segment = document.createElement('div');
segment.setAttribute('contenteditable', 'true');
segment.setAttribute('data-segment-namespace', 'ProofreadSegment-0');
const otherEditable = document.createElement('div');
otherEditable.setAttribute('contenteditable', 'true');

describe('proofreaderKeyDecision', () => {
  const seek = (time: number, origin = 'hotkeys') => ({ kind: 'seek', time, origin });
  it.each([
    // [what, press, context, editable, action]
    ['J in the editor', { key: 'j', code: 'KeyJ' }, {}, true, null],
    ['plain Left in the editor', { key: 'ArrowLeft', code: 'ArrowLeft' }, {}, true, null],
    ['Cmd+Space in the editor', { key: ' ', code: 'Space', metaKey: true }, {}, true, { kind: 'toggle-play' }],
    ['Ctrl+Left in the editor', { key: 'ArrowLeft', code: 'ArrowLeft', ctrlKey: true }, {}, true, seek(8)],
    ['Shift+Alt+Right', { key: 'ArrowRight', code: 'ArrowRight', shiftKey: true, altKey: true }, {}, false, seek(15)],
    ['Alt+Left', { key: 'ArrowLeft', code: 'ArrowLeft', altKey: true }, {}, false, seek(9.5)],
    ['Left near 0 clamps', { key: 'ArrowLeft', code: 'ArrowLeft' }, { currentTime: 1 }, false, seek(0)],
    ['Right past the end clamps', { key: 'ArrowRight', code: 'ArrowRight' }, { currentTime: 59 }, false, seek(60)],
    ['Right without a duration', { key: 'ArrowRight', code: 'ArrowRight' }, { duration: 0 }, false, seek(12)],
    ['">" between words', { key: '>', code: 'Period', shiftKey: true }, { currentTime: 2.5 }, false, seek(7.5, 'hotkeys-word-step')],
    ['">" on the last word', { key: '>', code: 'Period', shiftKey: true }, { currentTime: 5.5 }, false, seek(10.5, 'hotkeys-word-step')],
    ['">" on a word goes to the next', { key: '>', code: 'Period', shiftKey: true }, { currentTime: 3.5 }, false, seek(5, 'hotkeys-word-step')],
    ['Shift+comma on a word goes to the previous', { key: ',', code: 'Comma', shiftKey: true }, { currentTime: 3.5 }, false, seek(1, 'hotkeys-word-step')],
    ['"<" on the first word', { key: '<', code: 'Comma', shiftKey: true }, { currentTime: 1.5 }, false, seek(0, 'hotkeys-word-step')],
    ['">" in the editor', { key: '>', code: 'Period', shiftKey: true }, { currentTime: 3.5 }, true, null],
    ['Cmd+Shift+J without a jump origin', { key: 'J', code: 'KeyJ', metaKey: true, shiftKey: true }, {}, false, null],
    ['Cmd+Shift+J with one', { key: 'J', code: 'KeyJ', metaKey: true, shiftKey: true }, { jumpOriginTime: 4 }, false, { kind: 'return-to-jump-origin' }],
    ['Ctrl+P in the editor', { key: 'p', code: 'KeyP', ctrlKey: true }, {}, true, { kind: 'toggle-listen-trail' }],
    ['Cmd+T', { key: 't', code: 'KeyT', metaKey: true }, {}, false, { kind: 'toggle-word-timings' }],
    ['Cmd+Shift+T', { key: 'T', code: 'KeyT', metaKey: true, shiftKey: true }, {}, false, null],
    ['a held Cmd+Space', { key: ' ', code: 'Space', metaKey: true, repeat: true }, {}, false, null],
    ['j', { key: 'j', code: 'KeyJ' }, {}, false, seek(9)],
    ['K pauses', { key: 'K', code: 'KeyK', shiftKey: true }, {}, false, { kind: 'pause' }],
    ['l plays', { key: 'l', code: 'KeyL' }, {}, false, { kind: 'play' }],
    ['Alt+k is left alone', { key: 'k', code: 'KeyK', altKey: true }, {}, false, null],
    ['Down goes to the next word', { key: 'ArrowDown', code: 'ArrowDown' }, { currentTime: 3.5 }, false, seek(5)],
    ['Up before the first word stays on it', { key: 'ArrowUp', code: 'ArrowUp' }, { currentTime: 0.2 }, false, seek(1)],
    ['Down on the last word stays on it', { key: 'ArrowDown', code: 'ArrowDown' }, { currentTime: 30 }, false, seek(5)],
    ['Up without words', { key: 'ArrowUp', code: 'ArrowUp' }, { words: [] }, false, { kind: 'none' }],
    ['Ctrl+Up in the editor', { key: 'ArrowUp', code: 'ArrowUp', ctrlKey: true }, { currentTime: 3.5 }, true, seek(1)],
    ['plain Up in the editor', { key: 'ArrowUp', code: 'ArrowUp' }, {}, true, null],
    ['Home', { key: 'Home', code: 'Home' }, {}, false, seek(0)],
    ['End', { key: 'End', code: 'End' }, {}, false, seek(60)],
    ['End without a duration', { key: 'End', code: 'End' }, { duration: 0 }, false, { kind: 'none' }],
    ['Home in the editor', { key: 'Home', code: 'Home' }, {}, true, null],
    ['Left on a volume fader', { key: 'ArrowLeft', code: 'ArrowLeft', target: fader }, {}, false, null],
    ['Shift+Right on a volume fader', { key: 'ArrowRight', code: 'ArrowRight', shiftKey: true, target: fader }, {}, false, null],
    ['Home on a volume fader', { key: 'Home', code: 'Home', target: fader }, {}, false, null],
    ['Ctrl+Left on a volume fader', { key: 'ArrowLeft', code: 'ArrowLeft', ctrlKey: true, target: fader }, {}, false, seek(8)],
    ['j on a volume fader', { key: 'j', code: 'KeyJ', target: fader }, {}, false, seek(9)],
    ['Down in the gutter', { key: 'ArrowDown', code: 'ArrowDown', target: inGutter }, { currentTime: 3.5 }, false, null],
  ] as const)('%s', (_what, over, ctx, editable, action) => {
    expect(proofreaderKeyDecision(press(over), context(ctx), editable).action).toEqual(action);
  });

  it('clears the selection on Escape and leaves the press to others', () => {
    expect(proofreaderKeyDecision(press({ key: 'Escape', code: 'Escape' }), context(), false)).toEqual({ clearSelection: true, action: null });
  });

  it('falls back to 5 s without words, clamped', () => {
    expect(wordStepTarget([], 3, 60, true)).toBe(0);
    expect(wordStepTarget([], 58, 60, false)).toBe(60);
  });
});

describe('the window keys', () => {
  it.each([
    ['Ctrl+K on the page', { key: 'k', ctrlKey: true, target: document.body }, true],
    ['Cmd+Shift+K', { key: 'K', metaKey: true, shiftKey: true, target: document.body }, true],
    ['Cmd+K in a text field', { key: 'k', metaKey: true, target: document.createElement('input') }, false],
    ['Cmd+K in a text area', { key: 'k', metaKey: true, target: document.createElement('textarea') }, false],
    ['Ctrl+K in a segment of the transcript', { key: 'k', ctrlKey: true, target: segment }, true],
    ['Cmd+K in other editable content', { key: 'k', metaKey: true, target: otherEditable }, false],
    ['plain k', { key: 'k', target: document.body }, false],
  ] as const)('palette shortcut: %s', (_what, over, expected) => {
    expect(isPaletteShortcut(press(over))).toBe(expected);
  });

  it.each([
    ['Escape while on', { key: 'Escape' }, true, 'off'],
    ['Escape while off', { key: 'Escape' }, false, null],
    ['Cmd+Shift+L', { key: 'L', metaKey: true, shiftKey: true }, false, 'toggle'],
    ['Ctrl+Shift+l', { key: 'l', ctrlKey: true, shiftKey: true }, true, 'toggle'],
    ['Ctrl+L', { key: 'l', ctrlKey: true }, false, null],
  ] as const)('laser: %s', (_what, over, on, expected) => {
    expect(laserKeyAction(press(over), on)).toBe(expected);
  });
});

describe('the word list history keys', () => {
  it.each([
    ['Ctrl+Z on the page', { key: 'z', ctrlKey: true, target: document.body }, 'undo'],
    ['Cmd+Z on the page', { key: 'z', metaKey: true, target: document.body }, 'undo'],
    ['Ctrl+Shift+Z', { key: 'Z', ctrlKey: true, shiftKey: true, target: document.body }, 'redo'],
    ['Cmd+Shift+Z', { key: 'Z', metaKey: true, shiftKey: true, target: document.body }, 'redo'],
    ['Ctrl+Y', { key: 'y', ctrlKey: true, target: document.body }, 'redo'],
    ['Ctrl+Shift+Y', { key: 'Y', ctrlKey: true, shiftKey: true, target: document.body }, null],
    ['Ctrl+Alt+Z', { key: 'z', ctrlKey: true, altKey: true, target: document.body }, null],
    ['plain z', { key: 'z', target: document.body }, null],
    ['Ctrl+Z in a segment its own history left alone', { key: 'z', ctrlKey: true, target: segment }, 'undo'],
    ['Ctrl+Z a segment took for its own history', { key: 'z', ctrlKey: true, target: segment, defaultPrevented: true }, null],
    ['Ctrl+Z in a text field', { key: 'z', ctrlKey: true, target: document.createElement('input') }, null],
    ['Ctrl+Y in a text area', { key: 'y', ctrlKey: true, target: document.createElement('textarea') }, null],
    ['Ctrl+Z in other editable content', { key: 'z', ctrlKey: true, target: otherEditable }, null],
  ] as const)('%s', (_what, over, expected) => {
    expect(listHistoryKey({ ...press(over), defaultPrevented: false, ...over })).toBe(expected);
  });
});

let store: PageStore<AudioSyncValue>;
function StoreProbe() {
  store = useAudioSyncStore();
  return null;
}

function Shortcut({ onToggle }: { onToggle(): void }) {
  usePaletteShortcut(onToggle);
  return null;
}

const withSync = (children: ReactNode) => render(createElement(AudioSyncProvider, null, createElement(StoreProbe), children));

const key = (target: EventTarget, init: KeyboardEventInit) => {
  const event = new KeyboardEvent('keydown', { bubbles: true, cancelable: true, ...init });
  act(() => {
    target.dispatchEvent(event);
  });
  return event;
};

describe('ProofreaderHotkeys on the page', () => {
  afterEach(() => {
    document.body.innerHTML = '';
  });

  it('marks each press it acts on as handled, so the sticky bar leaves it', () => {
    const onToggleListenTrail = vi.fn();
    withSync(createElement(ProofreaderHotkeys, { words: WORDS, onToggleListenTrail, onToggleWordTimings: vi.fn() }));
    act(() => {
      store.get().registerDuration(60);
      store.get().seek(10, 'controlbar');
      store.get().setSelection({ start: 1, end: 2 }, 'controlbar');
    });
    const barContext = { focused: document.body, commandPaletteOpen: false, currentTime: 10, endSec: 60, playbackRate: 1, fileName: 'a.mp3', config: [] };

    // "k" while paused: the page pauses (nothing to do) and the bar does not start playback.
    const k = key(document.body, { key: 'k', code: 'KeyK' });
    expect(k.defaultPrevented).toBe(true);
    expect(stickyKeyAction(k, barContext)).toBeNull();
    expect(store.get().isPlaying).toBe(false);

    const space = key(document.body, { key: ' ', code: 'Space', ctrlKey: true });
    expect(store.get().isPlaying).toBe(true);
    expect(stickyKeyAction(space, barContext)).toBeNull();

    key(document.body, { key: 'p', code: 'KeyP', metaKey: true });
    expect(onToggleListenTrail).toHaveBeenCalledTimes(1);

    // Escape clears the selection and stays unhandled for dialogs and menus.
    const escape = key(document.body, { key: 'Escape', code: 'Escape' });
    expect(store.get().selection).toBeNull();
    expect(escape.defaultPrevented).toBe(false);

    // A key the page does not know stays the bar's.
    const slash = key(document.body, { key: '/', code: 'Slash', ctrlKey: true });
    expect(slash.defaultPrevented).toBe(false);
    expect(stickyKeyAction(slash, barContext)).toEqual({ kind: 'seek', time: 8 });
  });

  it("leaves Ctrl+Z to a segment while it has a step of its own, then steps the word list", () => {
    const onUndo = vi.fn();
    const onRedo = vi.fn();
    withSync(createElement(ProofreaderHotkeys, { words: WORDS, onToggleListenTrail: vi.fn(), onToggleWordTimings: vi.fn(), onUndo, onRedo }));
    const editor = new SegmentEditor([{ word: 'Good' }, { word: 'morning' }], { props: { attributes: { 'data-segment-namespace': 'ProofreadSegment-0' } } });
    editor.attach(document.body.appendChild(document.createElement('div')));
    const dom = editor.dom!;

    // Typed and not yet committed: the segment's own history takes the press.
    act(() => editor.dispatch(editor.state.tr.insertText(' sir', editor.state.doc.content.size - 1)));
    expect(segmentText(editor.state)).toBe('Good morning sir');
    expect(key(dom, { key: 'z', ctrlKey: true }).defaultPrevented).toBe(true);
    expect(segmentText(editor.state)).toBe('Good morning');
    expect(onUndo).not.toHaveBeenCalled();

    // Nothing of its own left: the press goes on to the list, as outside any segment.
    expect(key(dom, { key: 'z', ctrlKey: true }).defaultPrevented).toBe(true);
    expect(onUndo).toHaveBeenCalledTimes(1);
    expect(segmentText(editor.state)).toBe('Good morning');
    key(document.body, { key: 'z', ctrlKey: true });
    expect(onUndo).toHaveBeenCalledTimes(2);

    // The segment's redo goes first as well, then Ctrl+Shift+Z and Ctrl+Y redo the list.
    // The editor reads a shifted letter by its key code, as a browser gives it.
    key(dom, { key: 'Z', keyCode: 90, ctrlKey: true, shiftKey: true });
    expect(segmentText(editor.state)).toBe('Good morning sir');
    expect(onRedo).not.toHaveBeenCalled();
    key(document.body, { key: 'Z', ctrlKey: true, shiftKey: true });
    key(document.body, { key: 'y', ctrlKey: true });
    expect(onRedo).toHaveBeenCalledTimes(2);

    // A text field keeps its own undo.
    const field = document.body.appendChild(document.createElement('input'));
    expect(key(field, { key: 'z', ctrlKey: true }).defaultPrevented).toBe(false);
    expect(onUndo).toHaveBeenCalledTimes(2);
    editor.detach();
  });

  it('leaves Cmd/Ctrl+K to a text field and toggles the palette elsewhere', () => {
    const onToggle = vi.fn();
    withSync(createElement(Shortcut, { onToggle }));
    const field = document.body.appendChild(document.createElement('input'));
    expect(key(field, { key: 'k', metaKey: true }).defaultPrevented).toBe(false);
    expect(onToggle).not.toHaveBeenCalled();
    expect(key(document.body, { key: 'k', ctrlKey: true }).defaultPrevented).toBe(true);
    expect(onToggle).toHaveBeenCalledTimes(1);
  });
});

describe('LaserPointer', () => {
  it('starts at the centre, follows the pointer once per frame and listens only while on', () => {
    const frames: FrameRequestCallback[] = [];
    vi.spyOn(window, 'requestAnimationFrame').mockImplementation((callback) => frames.push(callback));
    const added = vi.spyOn(window, 'addEventListener');
    const onEnabledChange = vi.fn();
    const { rerender, queryByTestId, getByTestId, getByText } = render(createElement(LaserPointer, { enabled: false, onEnabledChange }));
    expect(queryByTestId('laser-pointer')).toBeNull();
    expect(added.mock.calls.filter(([type]) => type === 'mousemove')).toHaveLength(0);

    key(document.body, { key: 'L', ctrlKey: true, shiftKey: true });
    expect(onEnabledChange).toHaveBeenLastCalledWith(true);
    rerender(createElement(LaserPointer, { enabled: true, onEnabledChange }));
    const laser = getByTestId('laser-pointer');
    expect([laser.dataset.x, laser.dataset.y]).toEqual([String(window.innerWidth / 2), String(window.innerHeight / 2)]);
    getByText('Laser pointer · Esc off · ⌘⇧L / Ctrl+Shift+L toggle');

    act(() => {
      window.dispatchEvent(new MouseEvent('mousemove', { clientX: 10, clientY: 20 }));
      window.dispatchEvent(new MouseEvent('mousemove', { clientX: 30, clientY: 40 }));
    });
    expect(frames).toHaveLength(1);
    act(() => frames[0](0));
    expect([laser.dataset.x, laser.dataset.y]).toEqual(['30', '40']);

    key(document.body, { key: 'Escape' });
    expect(onEnabledChange).toHaveBeenLastCalledWith(false);
    const removed = vi.spyOn(window, 'removeEventListener');
    rerender(createElement(LaserPointer, { enabled: false, onEnabledChange }));
    expect(removed.mock.calls.map(([type]) => type)).toEqual(expect.arrayContaining(['mousemove', 'touchmove']));
    vi.restoreAllMocks();
  });
});
