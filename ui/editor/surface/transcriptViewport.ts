// The transcript and the window it scrolls in: scrolling to the playhead when
// the control bar asks, and the waveform following the blocks in view.

import { type RefObject, useEffect, useRef } from 'react';
import { CONTROL_BAR_SCROLL_SOURCE, useAudioSyncSelector, useAudioSyncStore } from '../../playback';
import type { EditorBlock } from '../document/blocks';
import { ACTIVE_WORD_ATTRIBUTE } from '../document/segmentModel';
import {
  easeInOutCubic,
  readTopReserve,
  SCROLL_LANDING_PX,
  SCROLL_MS,
  SCROLL_SKIP_PX,
  VIEWPORT_BOTTOM_RESERVE_PX,
  type VisibleBlock,
  waveformWindowFor,
  waveformWindowMoved,
  type WaveformWindowValue,
} from './surfaceGeometry';
import { scrollParentOf, type SurfaceServices } from './surfaceObservers';

const sectionSelector = (index: number) => `section[data-proofreader-block-index="${index}"]`;

// The block holding t (a hundredth of a second either side), else the block whose middle is nearest it.
function blockForTime(blocks: readonly EditorBlock[], t: number): number {
  const holding = blocks.findIndex((block) => block.rowStart - 0.01 <= t && t <= block.rowEnd + 0.01);
  if (holding >= 0) return holding;
  let best = -1;
  let distance = Infinity;
  blocks.forEach((block, i) => {
    const d = Math.abs((block.rowStart + block.rowEnd) / 2 - t);
    if (d < distance) {
      distance = d;
      best = i;
    }
  });
  return best;
}

const nextFrame = () => new Promise<void>((resolve) => requestAnimationFrame(() => resolve()));

/**
 * On a scroll pulse from the control bar: after two frames, the active word
 * (else the block at the time) is scrolled over 520 ms so that its top lands
 * 10 px below the top reserve; then the active word flashes.
 */
export function useScrollToPlayhead(
  body: RefObject<HTMLElement | null>,
  blocks: readonly EditorBlock[],
  services: SurfaceServices,
  /** Resolves once every block is on the surface. */
  whenComplete: () => Promise<void> = () => Promise.resolve(),
): void {
  const pulse = useAudioSyncSelector((sync) => sync.transcriptScrollPulse);
  const latestBlocks = useRef(blocks);
  latestBlocks.current = blocks;
  const running = useRef(0);

  useEffect(() => {
    if (!pulse || pulse.scrollSource !== CONTROL_BAR_SCROLL_SOURCE || !Number.isFinite(pulse.timeSec)) return;
    const run = ++running.current;
    const cancelled = () => run !== running.current;
    const { ticker, observers } = services;
    const t = pulse.timeSec;
    void (async () => {
      // The target may be among the blocks the open shows after its first paint.
      await whenComplete();
      if (cancelled()) return;
      // The block at the time gets its view now, so that its active word can be the target.
      const root = body.current;
      const index = blockForTime(latestBlocks.current, t);
      const section = root && index >= 0 ? root.querySelector(sectionSelector(index)) : null;
      if (section) observers.wake(section);
      ticker.tick();
      await nextFrame();
      await nextFrame();
      if (cancelled() || !body.current) return;
      const target = body.current.querySelector(`[${ACTIVE_WORD_ATTRIBUTE}="1"]`) ?? body.current.querySelector(sectionSelector(index));
      if (!target) return;
      const container = scrollParentOf(target);
      const landing = readTopReserve() + SCROLL_LANDING_PX;
      const scrolled = () => (container ? container.scrollTop : window.scrollY);
      // Where the target lands, measured again every frame: views attaching on the way may move it.
      const goal = () => scrolled() + target.getBoundingClientRect().top - landing;
      if (Math.abs(goal() - scrolled()) >= SCROLL_SKIP_PX) {
        const from = scrolled();
        const scrollTo = (y: number) => (container ? (container.scrollTop = y) : window.scrollTo(window.scrollX, y));
        const began = performance.now();
        for (;;) {
          await nextFrame();
          if (cancelled()) return;
          const progress = Math.min(1, (performance.now() - began) / SCROLL_MS);
          scrollTo(from + (goal() - from) * easeInOutCubic(progress));
          if (progress >= 1) break;
        }
        // Views that attached in the last frames may still have moved it.
        await nextFrame();
        await nextFrame();
        if (cancelled()) return;
        if (Math.abs(goal() - scrolled()) >= SCROLL_SKIP_PX) scrollTo(goal());
      }
      if (!cancelled()) ticker.flash();
    })();
  }, [pulse, body, services, whenComplete]);

  useEffect(
    () => () => {
      running.current++;
    },
    [],
  );
}

/**
 * While the link is on (and not paused by the waveform's own interaction),
 * the waveform shows the time of the blocks in view: checked at most once a
 * frame, after its paint, on scroll, wheel, resize and visibility changes,
 * and sent only when it moved by 0.3 s or more.
 */
export function useWaveformFollowsText(enabled: boolean, services: SurfaceServices, schedule: { current: () => void }, body: RefObject<HTMLElement | null>): void {
  const store = useAudioSyncStore();
  const lastSent = useRef<WaveformWindowValue | null>(null);

  useEffect(() => {
    if (!enabled) {
      schedule.current = () => {};
      return;
    }
    let frame = 0;
    const check = () => {
      frame = 0;
      const sync = store.get();
      if (!(sync.duration > 0) || sync.isTranscriptWaveformLinkPaused()) return;
      const visible: VisibleBlock[] = [];
      for (const element of services.observers.inView) {
        const rect = element.getBoundingClientRect();
        visible.push({ rowStart: Number(element.getAttribute('data-row-start')), rowEnd: Number(element.getAttribute('data-row-end')), top: rect.top, bottom: rect.bottom });
      }
      const next = waveformWindowFor(visible, readTopReserve(), window.innerHeight - VIEWPORT_BOTTOM_RESERVE_PX);
      if (!next || !waveformWindowMoved(lastSent.current, next)) return;
      lastSent.current = next;
      sync.setWaveformZoom(next, 'transcript-viewport');
    };
    // Read in the task after the frame is painted, when the layout is current:
    // read inside the frame, the blocks' places would force a layout of their own.
    let live = true;
    const channel = new MessageChannel();
    channel.port1.onmessage = () => live && check();
    const request = () => {
      if (frame === 0) frame = requestAnimationFrame(() => channel.port2.postMessage(null));
    };
    schedule.current = request;
    const options = { capture: true, passive: true } as const;
    window.addEventListener('scroll', request, options);
    window.addEventListener('wheel', request, options);
    window.addEventListener('resize', request);
    // Segments changing height as their views attach move the blocks without a scroll.
    const resized = typeof ResizeObserver === 'undefined' || !body.current ? null : new ResizeObserver(request);
    if (resized && body.current) resized.observe(body.current);
    request();
    return () => {
      live = false;
      channel.port1.close();
      resized?.disconnect();
      cancelAnimationFrame(frame);
      schedule.current = () => {};
      window.removeEventListener('scroll', request, options);
      window.removeEventListener('wheel', request, options);
      window.removeEventListener('resize', request);
    };
  }, [enabled, store, services, schedule, body]);
}
