import { fireEvent, render, screen } from '@testing-library/react';
import { useEffect } from 'react';
import { describe, expect, it, vi } from 'vitest';
import { AudioSyncProvider, type ChannelConfigEntry, useAudioSyncStore } from '../../playback';
import type { EditorWord } from '../../transcript';
import { ChannelBoostBox } from './ChannelBoostBox';
import { ParagraphActionsPanel } from './ParagraphActionsPanel';
import { SuggestedSpeakerSplit } from './SuggestedSpeakerSplit';

const entry = (index: number, label: string): ChannelConfigEntry => ({ index, label, path: '', enabled: true, volume: 1 });

// Puts the shared playhead at t before the panel reads it, and hands the store out.
function At({ t, children, onStore }: { t: number; children: React.ReactNode; onStore?(store: ReturnType<typeof useAudioSyncStore>): void }) {
  const store = useAudioSyncStore();
  useEffect(() => {
    store.get().seek(t, 'controlbar');
    onStore?.(store);
  }, [store, t, onStore]);
  return <>{children}</>;
}

describe('SuggestedSpeakerSplit', () => {
  const words: EditorWord[] = [
    { word: 'a', start: 0, end: 1, speaker: 'SPEAKER_00', channel: 0 },
    { word: 'b', start: 65.5, end: 66, speaker: 'SPEAKER_00', channel: 1 },
  ];

  it('offers the next speaker change and splits there from the button or Ctrl+S outside text fields', () => {
    const onSplitAt = vi.fn();
    let store!: ReturnType<typeof useAudioSyncStore>;
    render(
      <AudioSyncProvider>
        <At t={60} onStore={(s) => (store = s)}>
          <SuggestedSpeakerSplit words={words} channelConfig={[entry(0, 'Judge'), entry(1, 'Counsel')]} onSplitAt={onSplitAt} />
          <input aria-label="note" />
          <textarea aria-label="text" />
        </At>
      </AudioSyncProvider>,
    );
    expect(screen.getByText('Suggested speaker split at 1:05')).toBeTruthy();
    expect(screen.getByText('Ctrl+S')).toBeTruthy();
    fireEvent.keyDown(screen.getByLabelText('note'), { key: 's', ctrlKey: true });
    fireEvent.keyDown(screen.getByLabelText('text'), { key: 's', ctrlKey: true });
    fireEvent.keyDown(window, { key: 's' });
    expect(onSplitAt).not.toHaveBeenCalled();
    fireEvent.keyDown(window, { key: 's', ctrlKey: true });
    expect(onSplitAt).toHaveBeenCalledWith(65.5);
    expect(store.get().currentTime).toBe(65.5);
    expect(store.get().lastSeekMeta?.origin).toBe('suggested-split');
  });

  it('shows nothing without a change within 10 s', () => {
    render(
      <AudioSyncProvider>
        <At t={50}>
          <SuggestedSpeakerSplit words={words} channelConfig={[entry(0, 'Judge'), entry(1, 'Counsel')]} onSplitAt={() => {}} />
        </At>
      </AudioSyncProvider>,
    );
    expect(screen.queryByTestId('suggested-speaker-split')).toBeNull();
  });
});

describe('ParagraphActionsPanel', () => {
  const paragraphs = [
    { speaker: 'A', start: 0, end: 2 },
    { speaker: 'A', start: 2, end: 4 },
    { speaker: 'B', start: 4, end: 6 },
  ];

  it.each([
    [1, true, 0],
    [3, false, 1.8],
  ])('at %s s merge is enabled: %s; the jump lands at %s s', (t, mergeable, jump) => {
    const onMerge = vi.fn();
    const onSplit = vi.fn();
    let store!: ReturnType<typeof useAudioSyncStore>;
    render(
      <AudioSyncProvider>
        <At t={t} onStore={(s) => (store = s)}>
          <ParagraphActionsPanel paragraphs={paragraphs} onSplitAt={onSplit} onMergeWithNext={onMerge} />
        </At>
      </AudioSyncProvider>,
    );
    expect(screen.getByText(/Paragraph actions use the playhead/)).toBeTruthy();
    const merge = screen.getByRole('button', { name: 'Merge with next' }) as HTMLButtonElement;
    expect(merge.disabled).toBe(!mergeable);
    fireEvent.click(merge);
    expect(onMerge.mock.calls).toEqual(mergeable ? [[0]] : []);
    fireEvent.click(screen.getByRole('button', { name: 'Split at playhead' }));
    expect(onSplit).toHaveBeenCalledWith(t);
    fireEvent.click(screen.getByRole('button', { name: 'Jump to segment' }));
    expect(store.get().currentTime).toBeCloseTo(jump, 9);
    expect(store.get().lastSeekMeta?.origin).toBe('text');
  });
});

describe('ChannelBoostBox', () => {
  it('boosts the chosen channel at the held percent and shows a failure', () => {
    const run = vi.fn(async () => {});
    const { rerender } = render(<ChannelBoostBox channels={[entry(0, 'Judge'), entry(2, 'Witness')]} boost={{ busy: false, error: null, run }} />);
    expect(screen.getByText('Re-transcribe quiet channel')).toBeTruthy();
    fireEvent.change(screen.getByRole('combobox'), { target: { value: '2' } });
    const volume = screen.getByRole('textbox');
    expect((volume as HTMLInputElement).value).toBe('150');
    fireEvent.change(volume, { target: { value: '' } });
    fireEvent.blur(volume);
    expect((volume as HTMLInputElement).value).toBe('100');
    fireEvent.change(volume, { target: { value: '4000' } });
    fireEvent.blur(volume);
    fireEvent.click(screen.getByRole('button', { name: 'Boost & re-transcribe' }));
    expect(run).toHaveBeenCalledWith(2, 1000);
    rerender(<ChannelBoostBox channels={[entry(0, 'Judge')]} boost={{ busy: true, error: 'No audio path for this channel', run }} />);
    expect((screen.getByRole('button', { name: 'Transcribing…' }) as HTMLButtonElement).disabled).toBe(true);
    expect(screen.getByRole('alert').textContent).toBe('No audio path for this channel');
  });
});
