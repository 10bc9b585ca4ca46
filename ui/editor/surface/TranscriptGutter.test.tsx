import { act, render, screen } from '@testing-library/react';
import { Profiler, useRef, useState } from 'react';
import { describe, expect, it, vi } from 'vitest';
import type { PageStore } from '../../core/pageStore';
import { AudioSyncProvider, type AudioSyncValue, useAudioSyncStore } from '../../playback';
import type { EditorBlock } from '../document/blocks';
import { HighlightTicker } from './highlight';
import { SurfaceContext, type SurfaceServices, SurfaceObservers } from './surfaceObservers';
import { TranscriptGutter } from './TranscriptGutter';

const block = (rowStart: number, rowEnd: number): EditorBlock => ({
  speaker: 'JUDGE',
  visibleWords: [],
  rowStart,
  rowEnd,
  paragraphStartSec: rowStart,
  paragraphEndSec: rowEnd,
  refKey: `${rowStart}`,
});
const BLOCKS = [block(0, 10), block(10, 20)];

let store: PageStore<AudioSyncValue>;
let services: SurfaceServices;

// The surface's part: the ticker over the shared state, and the body whose sections the gutter measures.
function Surface({ onCommit }: { onCommit: () => void }) {
  store = useAudioSyncStore();
  const [made] = useState<SurfaceServices>(() => ({ ticker: new HighlightTicker(store), observers: new SurfaceObservers(() => {}) }));
  services = made;
  const body = useRef<HTMLDivElement>(null);
  return (
    <SurfaceContext.Provider value={made}>
      <Profiler id="gutter" onRender={onCommit}>
        <TranscriptGutter blocks={BLOCKS} body={body} />
      </Profiler>
      <div ref={body}>
        {BLOCKS.map((_, i) => (
          <section key={i} data-proofreader-block-index={i} />
        ))}
      </div>
    </SurfaceContext.Provider>
  );
}

/** The position moved and the ticker's next tick run. */
const tickAt = (time: number) =>
  act(() => {
    store.get().setTimeExternal(time, 'controlbar-rAF');
    services.ticker.tick();
  });

describe('TranscriptGutter while the playhead moves', () => {
  it('renders when the playhead label or its block changes, not for a tick within the same second of one block', () => {
    const commits = vi.fn();
    render(
      <AudioSyncProvider>
        <Surface onCommit={commits} />
      </AudioSyncProvider>,
    );
    const marker = () => document.querySelector('[data-gutter-marker="playhead"]');
    const current = () => document.querySelector('[data-gutter-current="true"]')?.textContent;
    tickAt(3.2);
    expect(marker()).toHaveTextContent('0:03');
    commits.mockClear();

    tickAt(3.5);
    tickAt(3.9);
    expect(commits).not.toHaveBeenCalled();

    tickAt(4.1);
    expect(commits).toHaveBeenCalledTimes(1);
    expect(marker()).toHaveTextContent('0:04');
    expect(marker()).toHaveAttribute('title', 'Playhead 0:04');
    expect(current()).toBe('0:00');

    tickAt(12);
    expect(current()).toBe('0:10');
    expect(screen.getByTitle('Seek to 0:10')).toHaveAttribute('data-gutter-current', 'true');
  });
});
