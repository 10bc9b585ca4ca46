import { fireEvent, render, screen } from '@testing-library/react';
import { beforeEach, describe, expect, it, vi } from 'vitest';
import { fractionTime, paintSingleWaveform, paintTrack, SINGLE_COLORS, TRACK_COLORS } from './playerDraw';
import { TrackWaveformRow } from './TrackWaveformRow';
import { initialChannels } from './ChannelFilesPlayer';
import { channelGain } from './webAudioPlayback';
import { lastFrame, recordCanvases } from './waveformTestCanvas';

beforeEach(() => recordCanvases());

function canvasOf(width: number, height: number) {
  const canvas = document.createElement('canvas');
  canvas.width = width;
  canvas.height = height;
  return canvas;
}

describe('the single-file waveform', () => {
  it('draws bars from |max| above to |min| below the centre, then selection, checkpoints and playhead at time / duration', () => {
    const canvas = canvasOf(400, 100);
    paintSingleWaveform(canvas.getContext('2d')!, {
      width: 400,
      height: 100,
      peaks: { min: [-0.5, -1, 0, -0.2], max: [0.5, 0.2, 0, 1] },
      duration: 8,
      selection: { start: 2, end: 4 },
      checkpointTimes: [6],
      position: 1,
    });
    const ops = lastFrame(canvas, SINGLE_COLORS.background).map((op) => (op.op === 'fill' ? [op.style, ...op.rect] : null));
    expect(ops).toEqual([
      [SINGLE_COLORS.background, 0, 0, 400, 100],
      [SINGLE_COLORS.bar, 0, 25, 99.5, 50],
      [SINGLE_COLORS.bar, 100, 40, 99.5, 60],
      [SINGLE_COLORS.bar, 200, 50, 99.5, 1],
      [SINGLE_COLORS.bar, 300, 0, 99.5, 60],
      [SINGLE_COLORS.selection, 100, 0, 100, 100],
      [SINGLE_COLORS.checkpoint, 299, 0, 2, 100],
      [SINGLE_COLORS.playhead, 49, 0, 2, 100],
    ]);
  });

  it('leaves out a selection whose end is not after its start', () => {
    const canvas = canvasOf(100, 10);
    const scene = { width: 100, height: 10, peaks: { min: [0], max: [0] }, duration: 1, checkpointTimes: [], position: 0 };
    paintSingleWaveform(canvas.getContext('2d')!, { ...scene, selection: { start: 0.5, end: 0.5 } });
    expect(lastFrame(canvas, SINGLE_COLORS.background).some((op) => op.style === SINGLE_COLORS.selection)).toBe(false);
  });

  it.each([
    [0.25, 8, 2],
    [-0.1, 8, 0],
    [1.5, 8, 8],
    [0.5, 0, 0],
  ])('a pointer at %s of a %s s recording is at %s s', (fraction, duration, time) => expect(fractionTime(fraction, duration)).toBe(time));
});

describe('a track row', () => {
  it.each([
    [true, TRACK_COLORS.enabled, 1],
    [false, TRACK_COLORS.disabled, 0.5],
  ])('enabled %s draws bars in %s at opacity %s', (enabled, colour, alpha) => {
    const canvas = canvasOf(100, 32);
    paintTrack(canvas.getContext('2d')!, { width: 100, height: 32, peaks: { min: [-1], max: [1] }, duration: 10, position: 5, enabled });
    const ops = lastFrame(canvas, TRACK_COLORS.background);
    expect(ops[1]).toMatchObject({ style: colour, alpha });
    expect(ops[2]).toMatchObject({ style: TRACK_COLORS.playhead, rect: [49, 0, 2, 32] });
  });

  it('has no playhead past the duration', () => {
    const canvas = canvasOf(100, 32);
    paintTrack(canvas.getContext('2d')!, { width: 100, height: 32, peaks: { min: [-1], max: [1] }, duration: 10, position: 11, enabled: true });
    expect(lastFrame(canvas, TRACK_COLORS.background).some((op) => op.style === TRACK_COLORS.playhead)).toBe(false);
  });

  it('says "No waveform" without peaks, seeks to the clicked fraction, and Enter or Space moves 5 s on', () => {
    const onSeek = vi.fn();
    const { rerender } = render(<TrackWaveformRow label="Ch 2" peaks={null} duration={10} position={3} enabled onSeek={onSeek} />);
    expect(screen.getByTestId('track-waveform-empty')).toHaveTextContent('Ch 2No waveform');
    rerender(<TrackWaveformRow label="Ch 2" peaks={{ min: [-1, -1], max: [1, 1] }} duration={10} position={3} enabled onSeek={onSeek} />);
    const row = screen.getByTestId('track-waveform');
    vi.spyOn(row, 'getBoundingClientRect').mockReturnValue({ left: 10, top: 0, width: 200, height: 32, right: 210, bottom: 32, x: 10, y: 0, toJSON: () => ({}) });
    fireEvent.click(row, { clientX: 60 });
    fireEvent.keyDown(row, { key: 'Enter' });
    fireEvent.keyDown(row, { key: ' ' });
    fireEvent.keyDown(row, { key: 'a' });
    expect(onSeek.mock.calls).toEqual([[2.5], [8], [8]]);
  });
});

describe('channel entries', () => {
  it.each([
    ['no configuration', null, ['/a', '/b'], [{ index: 0, label: 'Ch 1', enabled: true, volume: 1 }, { index: 1, label: 'Ch 2', enabled: true, volume: 1 }]],
    ['an empty configuration', { channels: [] }, ['/a'], [{ index: 0, label: 'Ch 1', enabled: true, volume: 1 }]],
    ['a configuration', { channels: [{ index: 0, label: 'Judge', enabled: false, volume: 0.4 }] }, ['/a', '/b'], [{ index: 0, label: 'Judge', enabled: false, volume: 0.4 }]],
  ])('with %s', (_what, config, paths, expected) => expect(initialChannels(config, paths)).toEqual(expected));

  it.each([
    [{ index: 0, label: '', enabled: true, volume: 0.4 }, 0.4],
    [{ index: 0, label: '', enabled: false, volume: 0.4 }, 0],
    [undefined, 0],
  ])('%j plays at gain %s', (channel, gain) => expect(channelGain(channel)).toBe(gain));
});
