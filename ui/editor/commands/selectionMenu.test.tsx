import { act, fireEvent, render, screen, within } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { PageStore } from '../../core/pageStore';
import { AudioSyncProvider, type AudioSyncValue, useAudioSyncStore } from '../../playback';
import { SelectionContextMenu, type SelectionContextMenuProps, useOpenSelectionMenu } from './SelectionContextMenu';
import { clampInspector, INSPECTOR_POSITION_KEY, inspectorText, menuPosition, readInspectorPosition } from './selectionMenu';
import { VolumeChangePrompt, VolumeSavedHint } from '../channels/VolumePrompts';
import { WordJsonInspector } from './WordJsonInspector';

const WORDS = [
  { word: 'Guten', start: 1, end: 1.5, speaker: '<b>CH-1</b>' },
  { word: '<img src=x onerror=alert(1)>', start: 1.5, end: 2 },
  { word: 'Tag', start: 4, end: 4.5 },
];

describe('menuPosition', () => {
  it.each([
    ['inside the window', 100, 200, { left: 100, top: 204 }],
    ['past the right edge, with room for the menu', 1190, 200, { left: 1200 - 260 - 8, top: 204 }],
    ['past the bottom', 100, 799, { left: 100, top: 792 }],
    ['beside the top left corner', -20, -30, { left: 8, top: 8 }],
  ])('%s', (_what, x, y, expected) => {
    expect(menuPosition(x, y, { width: 1200, height: 800 })).toEqual(expected);
  });

  it('keeps the margin when the window is narrower than the menu', () => {
    expect(menuPosition(100, 100, { width: 200, height: 800 }).left).toBe(8);
  });
});

describe('the inspector position', () => {
  const storage = (text: string | null) => ({ getItem: vi.fn(() => text) });
  const size = { width: 1200, height: 800 };
  it.each([
    ['a stored position', '{"left":40,"top":50}', { left: 40, top: 50 }],
    ['a text left', '{"left":"a","top":10}', { left: 780, top: 280 }],
    ['a missing top', '{"left":40}', { left: 780, top: 280 }],
    ['no JSON', 'not json', { left: 780, top: 280 }],
    ['nothing stored', null, { left: 780, top: 280 }],
  ])('%s', (_what, text, expected) => {
    expect(readInspectorPosition(storage(text), size)).toEqual(expected);
  });

  it('falls back on a failing storage and on a small or missing window', () => {
    const failing = { getItem: () => { throw new Error('denied'); } };
    expect(readInspectorPosition(failing, { width: 300, height: 100 })).toEqual({ left: 16, top: 80 });
    expect(readInspectorPosition(null, null)).toEqual({ left: 24, top: 120 });
  });

  it.each([
    ['past the right edge', { left: 2000, top: 100 }, { width: 380, height: 240 }, { left: 1200 - 380 - 8, top: 100 }],
    ['past the top left', { left: -50, top: -50 }, { width: 380, height: 240 }, { left: 8, top: 8 }],
    ['unmeasured, past the bottom', { left: 100, top: 2000 }, { width: 0, height: 0 }, { left: 100, top: 800 - 240 - 8 }],
    ['larger than the window', { left: 100, top: 100 }, { width: 1500, height: 900 }, { left: 8, top: 8 }],
  ])('clamps a drag %s', (_what, wanted, inspector, expected) => {
    expect(clampInspector(wanted, inspector, size)).toEqual(expected);
  });

  it('shows a payload it cannot serialise as its plain text', () => {
    const circular: Record<string, unknown> = {};
    circular.self = circular;
    expect(inspectorText(circular)).toBe('[object Object]');
    expect(inspectorText({ a: [1] })).toBe('{\n  "a": [\n    1\n  ]\n}');
  });
});

let store: PageStore<AudioSyncValue>;
function StoreProbe() {
  store = useAudioSyncStore();
  return null;
}

function EditorOpener() {
  const open = useOpenSelectionMenu();
  return (
    <>
      <button type="button" onClick={() => open?.({ clientX: 50, clientY: 60, range: { start: 1, end: 2 } })}>
        editor opens
      </button>
      <button type="button" onClick={() => open?.({ clientX: 50, clientY: 60, range: { start: 2, end: 2 } })}>
        editor opens empty
      </button>
    </>
  );
}

type MenuProps = Partial<SelectionContextMenuProps<(typeof WORDS)[number]>>;

function renderMenu(props: MenuProps = {}) {
  const calls = {
    onCopyQA: vi.fn(),
    onConvertQA: vi.fn(),
    onRetranscribeMixRange: vi.fn(),
    onRetranscribeChannelRange: vi.fn(),
    onRemoveProofForRange: vi.fn(),
    onRenameSpeakerForTimeRange: vi.fn(),
    onOpenSelectionPreview: vi.fn(),
  };
  render(
    <AudioSyncProvider>
      <StoreProbe />
      <SelectionContextMenu
        localWords={WORDS}
        retranscribeChannelOptions={[
          { index: 0, label: 'Richter' },
          { index: 2, label: '' },
        ]}
        {...calls}
        {...props}
      >
        <p data-testid="text">transcript</p>
        <p data-testid="plain" data-proofreader-plain-transcript="true">
          plain
        </p>
        <EditorOpener />
      </SelectionContextMenu>
    </AudioSyncProvider>,
  );
  return calls;
}

const select = (start: number, end: number) => act(() => store.get().setSelection({ start, end }, 'controlbar'));
const rightClick = (element: Element) => fireEvent.contextMenu(element, { clientX: 100, clientY: 120 });
const menu = () => screen.queryByTestId('selection-context-menu');
const item = (name: string) => within(menu()!).getByRole('menuitem', { name }) as HTMLButtonElement;

describe('SelectionContextMenu', () => {
  beforeEach(() => window.localStorage.clear());
  afterEach(() => vi.restoreAllMocks());

  it('leaves the browser menu without a selection and in the plain transcript', () => {
    renderMenu();
    expect(rightClick(screen.getByTestId('text'))).toBe(true);
    expect(menu()).toBeNull();
    expect(screen.queryByRole('button', { name: 'Q&A' })).toBeNull();
    select(1, 2);
    expect(rightClick(screen.getByTestId('plain'))).toBe(true);
    expect(menu()).toBeNull();
    expect(rightClick(screen.getByTestId('text'))).toBe(false);
    expect(menu()).not.toBeNull();
  });

  it('shows the range, its entries and the channel labels, and calls back with the range', () => {
    const calls = renderMenu();
    select(61, 125.9);
    rightClick(screen.getByTestId('text'));
    expect(within(menu()!).getByTestId('selection-menu-range')).toHaveTextContent('1:01 – 2:05');
    expect(within(menu()!).getAllByRole('menuitem').map((entry) => entry.textContent)).toEqual([
      'Play selection (preview)',
      'Retranscribe (mix)',
      'Retranscribe · Richter',
      'Retranscribe · Channel 3',
      'Remove proof (clear green) for selection',
      'Change speaker for selection…',
      'Inspect highlighted words JSON',
      'Copy as Q&A',
      'Convert to Q&A (in-place)',
    ]);
    fireEvent.click(item('Retranscribe · Channel 3'));
    expect(calls.onRetranscribeChannelRange).toHaveBeenCalledWith(2, { start: 61, end: 125.9 });
    expect(menu()).toBeNull();
    rightClick(screen.getByTestId('text'));
    fireEvent.click(item('Play selection (preview)'));
    expect(calls.onOpenSelectionPreview).toHaveBeenCalledWith({ range: { start: 61, end: 125.9 }, anchor: { left: 100, top: 124 } });
  });

  it('disables the word entries for a range between words, and remove-proof while the listen trail is off', () => {
    renderMenu({ listenTrailEnabled: false });
    select(2.2, 3.8);
    rightClick(screen.getByTestId('text'));
    for (const name of ['Inspect highlighted words JSON', 'Copy as Q&A', 'Convert to Q&A (in-place)']) expect(item(name).disabled).toBe(true);
    const remove = item('Remove proof (clear green) for selection');
    expect(remove.disabled).toBe(true);
    expect(remove.title).toBe('Turn on listen trail (ear icon) first');
  });

  it('asks for the new speaker; a cancelled or blank answer keeps the menu', () => {
    const calls = renderMenu();
    const prompt = vi.spyOn(window, 'prompt').mockReturnValueOnce(null).mockReturnValueOnce('   ').mockReturnValueOnce('  CH-1234 ');
    select(1, 2);
    rightClick(screen.getByTestId('text'));
    fireEvent.click(item('Change speaker for selection…'));
    fireEvent.click(item('Change speaker for selection…'));
    expect(menu()).not.toBeNull();
    fireEvent.click(item('Change speaker for selection…'));
    expect(prompt).toHaveBeenCalledWith('New speaker label for selected words (e.g. CH-1234):', '');
    expect(calls.onRenameSpeakerForTimeRange).toHaveBeenCalledWith({ start: 1, end: 2 }, 'CH-1234');
    expect(menu()).toBeNull();
  });

  it('marks a running Q&A action busy, clears the mark when it fails and closes when it succeeds', async () => {
    let finish!: () => void;
    let fail!: (reason: unknown) => void;
    const onCopyQA = vi.fn(() => new Promise<void>((resolve, reject) => ((finish = resolve), (fail = reject))));
    renderMenu({ onCopyQA });
    select(1, 2);
    rightClick(screen.getByTestId('text'));
    fireEvent.click(item('Copy as Q&A'));
    expect(item('Copy as Q&A').disabled).toBe(true);
    expect(within(menu()!).getByTestId('qa-spinner')).toBeTruthy();
    expect(item('Convert to Q&A (in-place)').disabled).toBe(false);
    await act(async () => fail('no model'));
    expect(item('Copy as Q&A').disabled).toBe(false);
    expect(menu()).not.toBeNull();
    fireEvent.click(item('Copy as Q&A'));
    await act(async () => finish());
    expect(menu()).toBeNull();
  });

  it('opens from the editor, closes on Escape and on a press outside', () => {
    renderMenu();
    fireEvent.click(screen.getByRole('button', { name: 'editor opens empty' }));
    expect(menu()).toBeNull();
    fireEvent.click(screen.getByRole('button', { name: 'editor opens' }));
    expect(menu()).not.toBeNull();
    fireEvent.keyDown(document, { key: 'Escape' });
    expect(menu()).toBeNull();
    fireEvent.click(screen.getByRole('button', { name: 'editor opens' }));
    fireEvent.mouseDown(menu()!);
    expect(menu()).not.toBeNull();
    fireEvent.mouseDown(screen.getByTestId('text'));
    expect(menu()).toBeNull();
  });

  it('shows the words of the range in the inspector as text, from the floating button too', () => {
    renderMenu();
    select(1.2, 1.8);
    fireEvent.click(screen.getByRole('button', { name: 'Q&A' }));
    expect(screen.getByRole('button', { name: 'Q&A' }).title).toBe('Q&A actions for selection');
    fireEvent.click(within(screen.getByTestId('floating-qa-menu')).getByRole('menuitem', { name: 'Inspect highlighted words JSON' }));
    const inspector = screen.getByTestId('word-json-inspector');
    within(inspector).getByText('Selection · word timings (JSON)');
    const shown = JSON.parse(within(inspector).getByTestId('word-json-inspector-text').textContent ?? '') as unknown;
    expect(shown).toEqual({ source: 'floating', timeRangeSec: { start: 1.2, end: 1.8 }, wordCount: 2, words: WORDS.slice(0, 2) });
    // Words from files stay text.
    expect(inspector.querySelector('img, b')).toBeNull();
    expect(screen.queryByTestId('floating-qa-menu')).toBeNull();
    fireEvent.click(within(inspector).getByRole('button', { name: 'Close' }));
    expect(screen.queryByTestId('word-json-inspector')).toBeNull();
  });
});

describe('WordJsonInspector', () => {
  beforeEach(() => window.localStorage.clear());

  it('drags within the window, stores where it was left and reopens there', () => {
    Object.assign(window, { innerWidth: 1200, innerHeight: 800 });
    const { rerender } = render(<WordJsonInspector open onClose={vi.fn()} payload={{ a: 1 }} />);
    const inspector = screen.getByTestId('word-json-inspector');
    screen.getByText('Selection · word JSON');
    expect([inspector.style.left, inspector.style.top]).toEqual(['780px', '280px']);
    const bar = screen.getByTestId('word-json-inspector-title');
    bar.setPointerCapture = vi.fn();
    bar.hasPointerCapture = vi.fn(() => true);
    bar.releasePointerCapture = vi.fn();
    fireEvent.pointerDown(bar, { button: 0, pointerId: 3, clientX: 800, clientY: 290 });
    expect(bar.setPointerCapture).toHaveBeenCalledWith(3);
    fireEvent.pointerMove(bar, { pointerId: 3, clientX: 1500, clientY: 190 });
    expect([inspector.style.left, inspector.style.top]).toEqual([`${1200 - 380 - 8}px`, '180px']);
    fireEvent.pointerUp(bar, { pointerId: 3 });
    expect(bar.releasePointerCapture).toHaveBeenCalledWith(3);
    expect(JSON.parse(window.localStorage.getItem(INSPECTOR_POSITION_KEY) ?? '')).toEqual({ left: 812, top: 180 });

    rerender(<WordJsonInspector open={false} onClose={vi.fn()} payload={null} />);
    rerender(<WordJsonInspector open onClose={vi.fn()} payload={{ a: 1 }} />);
    expect([screen.getByTestId('word-json-inspector').style.left, screen.getByTestId('word-json-inspector').style.top]).toEqual(['812px', '180px']);
  });

  it('copies its text and shows a failed copy', async () => {
    const writeText = vi.fn().mockResolvedValueOnce(undefined).mockRejectedValueOnce(new Error('not allowed'));
    Object.defineProperty(navigator, 'clipboard', { value: { writeText }, configurable: true });
    render(<WordJsonInspector open onClose={vi.fn()} payload={[1]} />);
    await act(async () => fireEvent.click(screen.getByRole('button', { name: 'Copy' })));
    expect(writeText).toHaveBeenCalledWith('[\n  1\n]');
    expect(screen.queryByRole('alert')).toBeNull();
    await act(async () => fireEvent.click(screen.getByRole('button', { name: 'Copy' })));
    expect(screen.getByRole('alert')).toHaveTextContent('Copy failed: not allowed');
  });
});

describe('the volume prompts', () => {
  it('word the change and the saved gain, rounded, and call back', () => {
    const onJustListening = vi.fn();
    const onRetranscribe = vi.fn();
    const { rerender } = render(<VolumeChangePrompt open channelLabel="Richter" gainPercent={164.6} deltaPercent={64.4} onJustListening={onJustListening} onRetranscribe={onRetranscribe} />);
    const prompt = screen.getByRole('dialog');
    within(prompt).getByText('Volume changed a lot');
    within(prompt).getByText('Richter changed by 64%. Current gain is 165%.');
    within(prompt).getByText('Want to re-transcribe this bit with the updated channel volume?');
    fireEvent.click(within(prompt).getByRole('button', { name: 'Just listening' }));
    fireEvent.click(within(prompt).getByRole('button', { name: 'Retranscribe' }));
    expect([onJustListening.mock.calls.length, onRetranscribe.mock.calls.length]).toEqual([1, 1]);

    rerender(<VolumeChangePrompt open onJustListening={onJustListening} onRetranscribe={onRetranscribe} />);
    screen.getByText('Channel changed by 0%. Current gain is 100%.');

    const onDismiss = vi.fn();
    rerender(<VolumeSavedHint open channelLabel="<i>Zeuge</i>" gainPercent={49.5} onDismiss={onDismiss} onRetranscribe={onRetranscribe} />);
    const hint = screen.getByTestId('volume-saved-hint');
    within(hint).getByText('Volume saved for <i>Zeuge</i>');
    within(hint).getByText('You can retranscribe this bit with 50% gain.');
    fireEvent.click(within(hint).getByRole('button', { name: 'Just listening' }));
    expect(onDismiss).toHaveBeenCalledTimes(1);
    expect(screen.queryByRole('dialog')).toBeNull();
  });
});
