import { act, render, screen } from '@testing-library/react';
import { useRef, useState } from 'react';
import { beforeEach, describe, expect, it, vi } from 'vitest';
import type { AudioChunkRow } from '../core/commandTypes';
import { fakeNative } from '../testing';
import { AudioSyncProvider, type AudioSyncValue, useAudioSync } from './audioSync';
import { fileServerUrl } from './audioUrl';
import { MixChunkSourceSwitch } from './MixChunkSourceSwitch';

const READ = 'plugin:fs|read_file';

const chunk = (chunkIndex: number, start: number, end: number): AudioChunkRow => ({
  id: `c${chunkIndex}`,
  transcriptId: 't1',
  channelIndex: -1,
  chunkIndex,
  filePath: `/t1/chunks/kiv_chunks_1/chunk_00${chunkIndex}.mp3`,
  globalStartSec: start,
  globalEndSec: end,
  durationSec: end - start,
  sourceFile: null,
  createdAt: null,
});
const CHUNKS = [chunk(0, 0, 900), chunk(1, 900, 1800), chunk(2, 1800, 2700)];
const urlOf = (index: number) => fileServerUrl(CHUNKS[index].filePath);

// Lets the shell's refused reads and the URLs they fall back to arrive.
const settle = () => act(async () => new Promise<void>((resolve) => setTimeout(resolve, 0)));

// The shell's reads wait until the test refuses them, so the test decides
// when each chunk's URL arrives.
function holdReads() {
  const waiting = new Map<string, () => void>();
  fakeNative.handle({
    [READ]: ({ path }: { path?: unknown }) =>
      new Promise((_resolve, reject) => waiting.set(String(path), () => reject('forbidden path'))),
  });
  return async (index: number) => {
    waiting.get(CHUNKS[index].filePath)?.();
    await settle();
  };
}

function mount() {
  let sync: AudioSyncValue | undefined;
  const reported: number[] = [];
  function Driver() {
    sync = useAudioSync();
    return null;
  }
  function MainPlayer() {
    const audioRef = useRef<HTMLAudioElement>(null);
    const [index, setIndex] = useState(0);
    return (
      <>
        <audio ref={audioRef} data-testid="main" />
        <MixChunkSourceSwitch
          mixChunks={CHUNKS}
          audioRef={audioRef}
          currentMixChunkIndex={index}
          setCurrentMixChunkIndex={(next) => {
            reported.push(next);
            setIndex(next);
          }}
        />
      </>
    );
  }
  const view = render(
    <AudioSyncProvider>
      <Driver />
      <MainPlayer />
    </AudioSyncProvider>,
  );
  const audio = screen.getByTestId('main') as HTMLAudioElement;
  const seek = async (time: number) => {
    act(() => sync!.seek(time, 'controlbar'));
    await settle();
  };
  return { audio, reported, seek, unmount: view.unmount };
}

beforeEach(() => {
  vi.spyOn(console, 'info').mockImplementation(() => {});
});

describe('MixChunkSourceSwitch', () => {
  it('loads the first chunk at the start and reports nothing while the first is current', async () => {
    const { audio, reported } = mount();
    await settle();
    expect([audio.src, audio.currentTime, reported]).toEqual([urlOf(0), 0, []]);
  });

  it.each<[string, number[], number, number, number[]]>([
    // label, shared times in turn, the chunk then loaded, its position, the indices reported
    ['crossing from 899 s to 901 s moves to chunk 1 at 1 s', [899, 901], 1, 1, [1]],
    ['a jump over a chunk loads the chunk landed in', [2000], 2, 200, [2]],
    ['past the recording\'s end the last chunk is held just inside its length', [5000], 2, 899.999, [2]],
    ['coming back loads the first chunk again', [950, 10], 0, 10, [1, 0]],
  ])('%s', async (_label, times, loaded, position, indices) => {
    const { audio, reported, seek } = mount();
    await settle();
    for (const time of times) await seek(time);
    expect(audio.src).toBe(urlOf(loaded));
    expect(audio.currentTime).toBeCloseTo(position, 6);
    expect(reported).toEqual(indices);
  });

  it('converts a chunk once while the position stays inside it', async () => {
    const { seek } = mount();
    await settle();
    for (const time of [901, 1200, 1799]) await seek(time);
    expect(fakeNative.callsOf(READ).map((args) => args.path)).toEqual([CHUNKS[0].filePath, CHUNKS[1].filePath]);
  });

  it('places the element at the shared time of when the URL arrives', async () => {
    const refuse = holdReads();
    const { audio, seek } = mount();
    await refuse(0);
    await seek(901);
    await seek(905);
    await refuse(1);
    expect([audio.src, audio.currentTime]).toEqual([urlOf(1), 5]);
  });

  it('never lets a superseded chunk reach the element', async () => {
    const refuse = holdReads();
    const { audio, reported, seek } = mount();
    await refuse(0);
    await seek(901);
    await seek(1801);
    await refuse(2);
    await refuse(1);
    expect([audio.src, audio.currentTime, reported]).toEqual([urlOf(2), 1, [1, 2]]);
  });

  it('leaves the element alone when it goes away before the URL arrives', async () => {
    const refuse = holdReads();
    const { audio, unmount } = mount();
    unmount();
    await refuse(0);
    expect(audio.getAttribute('src')).toBeNull();
  });
});
