import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { TimeRange } from '../playback';
import { type EditorWord, PARAGRAPH_BREAK_MARK } from '../transcript';
import {
  type ActionContext,
  type ActionDescriptor,
  type ActionPress,
  type ActionState,
  dispatchKey,
  type MenuContext,
  type MenuOperations,
  menuView,
  paletteView,
  PROOFREADER_ACTIONS,
  resolveKey,
  runResolved,
  type WordList,
} from './actions';
import { createWordDocument, type UndoPolicy, type WordDocument } from './document';
import { replaceWords } from './document/blocks';
import { mergeWithNext, renameRange, replaceParagraphs, speakerParagraphs, splitAtTime } from './document/speakerOps';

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

const NO_OPS = { play: vi.fn(), pause: vi.fn(), seek: vi.fn(), setSelection: vi.fn(), returnToJumpOrigin: vi.fn() };

function menuContext(ops: Partial<MenuOperations>, range: TimeRange = { start: 1, end: 2 }): MenuContext {
  return {
    range,
    anchor: { left: 0, top: 0 },
    source: 'contextMenu',
    hasWords: true,
    busy: null,
    listenTrailOn: true,
    channels: [],
    ops: {
      inspect: vi.fn(),
      runQa: async (_kind, run) => {
        await run();
      },
      copyQa: vi.fn(),
      convertQa: vi.fn(),
      close: vi.fn(),
      ...ops,
    },
  };
}

const menuItem = (table: readonly ActionDescriptor[], menu: MenuContext, key: string) => {
  const item = menuView(table, menu).flat().find((candidate) => candidate.key === key);
  if (!item) throw new Error(`no menu item ${key}`);
  return item;
};

const paletteEntry = (table: readonly ActionDescriptor[], state: Omit<ActionContext, 'source' | 'press'>, id: string) => {
  const entry = paletteView(table, { ...state, source: 'palette', press: null }).find((candidate) => candidate.id === id);
  if (!entry) throw new Error(`no palette entry ${id}`);
  return entry;
};

const LIST: EditorWord[] = [{ word: 'confirmed', start: 1, end: 2, confirmed: true }];

describe('the table applies what its word-changing rows answer, with their own undo policy', () => {
  beforeEach(() => {
    vi.spyOn(window, 'prompt').mockReturnValue(' Witness ');
  });
  afterEach(() => vi.restoreAllMocks());

  const selected = { ...STATE, selection: { start: 1, end: 2 } };
  it.each([
    // [row, the view that runs it, the operation that answers the list, the policy it is applied with]
    ['confirm-word-selection', 'palette', 'confirmWords', 'record'],
    ['convert-selection-qa', 'palette', 'convertQa', 'record'],
    ['convert-selection-qa', 'menu', 'convertQa', 'record'],
    ['remove-proof', 'menu', 'removeProof', 'skip'],
    ['rename-speaker', 'menu', 'renameSpeaker', 'record'],
  ] as const)('%s through the %s: %s answers, applied as %s', async (id, view, operation, policy) => {
    const applyWords = vi.fn(() => Promise.resolve());
    // One answers at once, the other once its work is done: both reach applyWords.
    const answer = vi.fn((..._args: unknown[]) => (operation === 'convertQa' ? Promise.resolve(LIST) : LIST));
    if (view === 'palette') {
      await paletteEntry(PROOFREADER_ACTIONS, { ...selected, ops: { ...NO_OPS, [operation]: answer, applyWords } }, id).run();
    } else {
      await menuItem(PROOFREADER_ACTIONS, menuContext({ [operation]: answer, applyWords }), id).run();
    }
    expect(answer.mock.calls[0][0]).toEqual({ start: 1, end: 2 });
    expect(applyWords.mock.calls).toEqual([[LIST, policy]]);
  });

  it('applies nothing when the row answers no list, and keeps calling the history moves', async () => {
    const applyWords = vi.fn();
    const undo = vi.fn(() => null);
    const ops = { ...NO_OPS, confirmWords: vi.fn(() => null), convertQa: vi.fn(async () => {}), undo, applyWords };
    const state = { ...selected, canUndo: true, ops };
    await paletteEntry(PROOFREADER_ACTIONS, state, 'confirm-word-selection').run();
    await paletteEntry(PROOFREADER_ACTIONS, state, 'convert-selection-qa').run();
    expect(dispatchKey(PROOFREADER_ACTIONS, press({ key: 'z', code: 'KeyZ', ctrlKey: true }), state, false)).toBe(true);
    // A page that stores its own lists answers nothing and needs no applyWords.
    await menuItem(PROOFREADER_ACTIONS, menuContext({ removeProof: vi.fn() }), 'remove-proof').run();
    expect(undo).toHaveBeenCalledTimes(1);
    expect(applyWords).not.toHaveBeenCalled();
  });

  // A row that answers a list, run through each view that runs operations.
  const listRow = (undo: ActionDescriptor['undo'], later: boolean): ActionDescriptor => ({
    id: 'retag',
    label: 'Retag the words',
    keys: [{ code: ['KeyG'], command: true, shift: true, inText: 'acts' }],
    perform: () => (later ? Promise.resolve(LIST) : LIST),
    undo,
    palette: true,
    menu: { group: 'proof', perform: () => (later ? Promise.resolve(LIST) : LIST) },
  });
  const ctrlShiftG = press({ key: 'G', code: 'KeyG', ctrlKey: true, shiftKey: true });

  it.each([false, true])('refuses a list from a row whose undo is none, answered later: %s', async (later) => {
    const applyWords = vi.fn();
    const table = [listRow('none', later)];
    const state = { ...STATE, ops: { ...NO_OPS, applyWords } };
    const runs = [
      () => paletteEntry(table, state, 'retag').run(),
      // The keys' runs as dispatchKey makes them, so the one answered later can be awaited.
      () => (later ? Promise.all(runResolved(resolveKey(table, ctrlShiftG, state, false))) : dispatchKey(table, ctrlShiftG, state, false)),
      () => menuItem(table, menuContext({ applyWords }), 'retag').run(),
    ];
    for (const run of runs) {
      if (later) await expect(run() as Promise<unknown>).rejects.toThrow('"retag" answered a word list, but its row leaves the list alone');
      else expect(run).toThrow('"retag" answered a word list, but its row leaves the list alone');
    }
    expect(applyWords).not.toHaveBeenCalled();
  });

  it('refuses a list that no applyWords takes, rather than dropping the edit', async () => {
    const table = [listRow('record', true)];
    await expect(paletteEntry(table, { ...STATE, ops: NO_OPS }, 'retag').run()).rejects.toThrow('"retag" answered a word list, and nothing here applies it');
    await expect(menuItem(table, menuContext({}), 'retag').run()).rejects.toThrow('nothing here applies it');
  });
});

describe('operations run through the table on a real word document', () => {
  const Z = PARAGRAPH_BREAK_MARK;
  const WORDS: EditorWord[] = [
    { word: 'Good', start: 1, end: 1.4, speaker: 'Judge', channel: 0 },
    { word: 'morning', start: 1.5, end: 2, speaker: 'Judge', channel: 0 },
    { word: 'yes', start: 3, end: 3.3, speaker: 'Counsel', channel: 1 },
    { word: 'sir', start: 3.4, end: 3.8, speaker: 'Counsel', channel: 1, confirmed: true },
    // A second paragraph of the same speaker, kept apart by its break mark.
    { word: 'thank', start: 4, end: 4.3, speaker: `Counsel${Z}`, channel: 1 },
    { word: 'you', start: 4.4, end: 4.8, speaker: 'Counsel', channel: 1 },
  ];

  afterEach(() => vi.restoreAllMocks());

  // The paragraph and word operations as rows, each answering the list it makes from the document's.
  const editRows = (doc: WordDocument): ActionDescriptor[] => [
    {
      id: 'correct-word',
      label: 'Correct the word at the playhead',
      keys: [{ code: ['KeyE'], command: true, shift: true, inText: 'acts' }],
      perform: (context) => {
        const list = doc.words();
        const at = list.findIndex((word) => word.start <= context.currentTime && context.currentTime < word.end);
        if (at < 0) return null;
        const word = list[at];
        // One heard word that was two: the span shared between them.
        return replaceWords(list, [at], [
          { ...word, word: 'this', end: 1.72, tokenOrigin: 'user' },
          { ...word, word: 'morning', start: 1.76, tokenOrigin: 'user' },
        ]);
      },
      undo: 'record',
    },
    {
      id: 'merge-paragraph',
      label: 'Merge with the next paragraph',
      perform: (context) => {
        const list = doc.words();
        const paragraphs = speakerParagraphs(list, []);
        const merged = mergeWithNext(paragraphs, paragraphs.find((p) => p.start <= context.currentTime && context.currentTime < p.end)?.start ?? -1);
        return merged && replaceParagraphs(list, merged);
      },
      undo: 'record',
      palette: true,
    },
    {
      id: 'split-paragraph',
      label: 'Split the paragraph here',
      perform: (context) => splitAtTime(doc.words(), speakerParagraphs(doc.words(), []), context.currentTime),
      undo: 'record',
      palette: true,
    },
  ];

  it('records a correction, a merge, a split and a rename, and undo and redo give back each list exactly', async () => {
    const doc = createWordDocument(null);
    doc.load(JSON.stringify(WORDS), 10);
    const applyWords = vi.fn((next: WordList, policy: UndoPolicy) => doc.save(next, { undo: policy }));
    const table = [...editRows(doc), ...PROOFREADER_ACTIONS];
    const state = (currentTime: number): Omit<ActionContext, 'source' | 'press'> => ({
      ...STATE,
      currentTime,
      words: doc.words(),
      canUndo: doc.get().canUndo,
      canRedo: doc.get().canRedo,
      ops: { ...NO_OPS, undo: doc.undo, redo: doc.redo, applyWords },
    });
    // Each list as shown, and a deep copy of it taken then: neither an undo nor a later step may change it.
    const lists = [doc.words()];
    const copies = [structuredClone(doc.words())];
    const step = () => {
      expect(doc.words()).not.toEqual(copies[copies.length - 1]);
      lists.push(doc.words());
      copies.push(structuredClone(doc.words()));
    };

    expect(dispatchKey(table, press({ key: 'E', code: 'KeyE', ctrlKey: true, shiftKey: true }), state(1.6), false)).toBe(true);
    await doc.idle();
    step();
    await paletteEntry(table, state(3.5), 'merge-paragraph').run();
    step();
    await paletteEntry(table, state(1.45), 'split-paragraph').run();
    step();
    vi.spyOn(window, 'prompt').mockReturnValue('Witness');
    await menuItem(table, menuContext({ renameSpeaker: (range, label) => renameRange(doc.words(), range, label), applyWords }, { start: 3.2, end: 3.5 }), 'rename-speaker').run();
    step();
    expect(applyWords.mock.calls.map(([, policy]) => policy)).toEqual(['record', 'record', 'record', 'record']);
    // The correction's times are the list's, as the history keeps them.
    expect(copies[1].slice(0, 3).map((word) => [word.word, word.start, word.end])).toEqual([
      ['Good', 1, 1.4],
      ['this', 1.5, 1.72],
      ['morning', 1.76, 2],
    ]);
    expect(copies[4].map((word) => word.speaker)).toEqual(['Judge', `Judge${Z}`, 'Judge', 'Witness', 'Witness', 'Counsel', `Counsel${Z}`]);

    const ctrlZ = press({ key: 'z', code: 'KeyZ', ctrlKey: true });
    for (let at = lists.length - 2; at >= 0; at--) {
      expect(dispatchKey(table, ctrlZ, state(0), false)).toBe(true);
      expect(doc.words()).toBe(lists[at]);
      expect(doc.words()).toEqual(copies[at]);
    }
    expect(doc.get()).toMatchObject({ canUndo: false, canRedo: true });
    for (let at = 1; at < lists.length; at++) {
      await paletteEntry(table, state(0), 'redo').run();
      expect(doc.words()).toBe(lists[at]);
      expect(doc.words()).toEqual(copies[at]);
    }
    expect(doc.get()).toMatchObject({ canUndo: true, canRedo: false });
  });
});
