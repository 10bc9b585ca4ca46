import { describe, expect, it, vi } from 'vitest';
import { type ActionContext, type ActionPress, type ActionState, dispatchKey, paletteView, PROOFREADER_ACTIONS } from './actions';

const STATE: ActionState = {
  currentTime: 20,
  duration: 60,
  isPlaying: false,
  selection: null,
  jumpOriginTime: null,
  words: [],
  checkpoints: [],
  laserPointerOn: false,
  wordTimingsOn: false,
  canUndo: false,
  canRedo: false,
};

const press = (over: Partial<ActionPress>): ActionPress => ({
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

function context(state: Partial<ActionState>, withToggle: boolean) {
  const ops = {
    play: vi.fn(),
    pause: vi.fn(),
    seek: vi.fn(),
    setSelection: vi.fn(),
    returnToJumpOrigin: vi.fn(),
    undo: vi.fn(),
    redo: vi.fn(),
    copyQa: vi.fn(),
    convertQa: vi.fn(),
    toggleWordTimings: withToggle ? vi.fn() : undefined,
  };
  const base: Omit<ActionContext, 'source' | 'press'> = { ...STATE, ...state, ops };
  return { base, ops };
}

describe('availability decides the palette and the keys alike', () => {
  const ctrlShiftJ = press({ key: 'J', code: 'KeyJ', ctrlKey: true, shiftKey: true });
  const ctrlZ = press({ key: 'z', code: 'KeyZ', ctrlKey: true });
  const ctrlY = press({ key: 'y', code: 'KeyY', ctrlKey: true });
  const ctrlT = press({ key: 't', code: 'KeyT', ctrlKey: true });
  it.each([
    // [id, state, the toggle given, the key, palette disabled, key taken, operation called]
    ['return-jump-origin', {}, true, ctrlShiftJ, true, false, null],
    ['return-jump-origin', { jumpOriginTime: 12 }, true, ctrlShiftJ, false, true, 'returnToJumpOrigin'],
    // Nothing to undo: the press is still the list's, so no field or browser undo runs instead.
    ['undo', {}, true, ctrlZ, true, true, null],
    ['undo', { canUndo: true }, true, ctrlZ, false, true, 'undo'],
    ['redo', { canRedo: true }, true, ctrlY, false, true, 'redo'],
    ['toggle-word-timings', {}, false, ctrlT, true, false, null],
    ['toggle-word-timings', {}, true, ctrlT, false, true, 'toggleWordTimings'],
    ['convert-selection-qa', {}, true, null, true, false, null],
    ['convert-selection-qa', { selection: { start: 3, end: 3 } }, true, null, true, false, null],
    ['copy-selection-qa', { selection: { start: 3, end: 4 } }, true, null, false, false, null],
    ['checkpoint-next', {}, true, null, true, false, null],
    ['checkpoint-next', { checkpoints: [{ time: 30 }] }, true, null, false, false, null],
  ] as const)('%s in %o (toggle given: %s)', (id, state, withToggle, key, disabled, taken, called) => {
    const { base, ops } = context(state, withToggle);
    const entry = paletteView(PROOFREADER_ACTIONS, { ...base, source: 'palette', press: null }).find((candidate) => candidate.id === id);
    expect(entry?.disabled).toBe(disabled);
    if (!key) return;
    expect(dispatchKey(PROOFREADER_ACTIONS, key, base, false)).toBe(taken);
    for (const [name, operation] of Object.entries(ops)) {
      if (operation) expect(operation, name).toHaveBeenCalledTimes(name === called ? 1 : 0);
    }
  });

  it('runs a passing binding and goes on to the one that takes the press', () => {
    const { base, ops } = context({}, true);
    // Escape clears the selection, and nothing takes it: dialogs and menus still see it.
    expect(dispatchKey(PROOFREADER_ACTIONS, press({ key: 'Escape', code: 'Escape' }), base, true)).toBe(false);
    expect(ops.setSelection).toHaveBeenCalledWith(null, 'hotkeys-escape');
  });
});
