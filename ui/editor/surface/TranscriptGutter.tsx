// The narrow column beside the transcript: one start-time button per block at
// the block's height, the block holding the playhead highlighted, and the
// playhead and jump-origin markers placed inside their blocks. It follows
// the playhead at the ticker's pace, never per frame. The buttons are one
// tab stop, moved along with the arrow keys. Only the buttons of the blocks
// near the view are made (and the tab stop's and the focused one's): a long
// hearing's thousands of positioned buttons would cost React and the
// engine's layout on the open and on every change beside them.

import { type FocusEvent, type KeyboardEvent, memo, type RefObject, useCallback, useEffect, useLayoutEffect, useRef, useState, useSyncExternalStore } from 'react';
import { TEXT_JUMP_LEAD_SEC, useAudioSyncSelector } from '../../playback';
import { blockIndexAtTime, formatMinutesSeconds } from '../../transcript';
import type { EditorBlock } from '../document/blocks';
import { ACTIVE_WORD_ATTRIBUTE } from '../document/segmentModel';
import { blocksNearView, followView, GUTTER_SHOWN_MARGIN_PX, MARKER_MOVE_PX, type MarkerBlock, markerTop } from './surfaceGeometry';
import { useSurface } from './surfaceObservers';

/** The first block holding t (with a millisecond's tolerance), or -1. */
export function blockHoldingTime(blocks: readonly EditorBlock[], t: number): number {
  return blocks.findIndex((block) => block.rowStart - 0.001 <= t && t <= block.rowEnd + 0.001);
}

/** Where an arrow, Home or End key moves the focus among `count` gutter buttons from `from`; null for any other key. */
function gutterFocusTarget(key: string, from: number, count: number): number | null {
  if (count === 0) return null;
  switch (key) {
    case 'ArrowUp':
    case 'ArrowLeft':
      return Math.max(0, from - 1);
    case 'ArrowDown':
    case 'ArrowRight':
      return Math.min(count - 1, from + 1);
    case 'Home':
      return 0;
    case 'End':
      return count - 1;
    default:
      return null;
  }
}

const GutterButton = memo(function GutterButton({ index, rowStart, top, current, tabbable, onSeek }: {
  index: number;
  rowStart: number;
  top: number;
  current: boolean;
  tabbable: boolean;
  onSeek: (rowStart: number) => void;
}) {
  const label = formatMinutesSeconds(rowStart);
  return (
    <button
      type="button"
      title={`Seek to ${label}`}
      tabIndex={tabbable ? 0 : -1}
      data-gutter-index={index}
      data-gutter-current={current ? 'true' : undefined}
      onClick={() => onSeek(rowStart)}
      style={{ top }}
      className={`absolute left-0 w-14 rounded px-1 text-right font-mono text-[11px] tabular-nums ${current ? 'bg-accent text-on-accent' : 'text-ink-muted hover:text-ink'}`}
    >
      {label}
    </button>
  );
});

function sectionOf(body: HTMLElement, index: number): HTMLElement | null {
  return body.querySelector<HTMLElement>(`section[data-proofreader-block-index="${index}"]`);
}

// The block's layout for the marker rules, in pixels from the top of the surface.
function measureBlock(block: EditorBlock, section: HTMLElement, surfaceTop: number, markedSelector: string): MarkerBlock {
  const rect = section.getBoundingClientRect();
  const text = section.querySelector<HTMLElement>('.kiv-segment');
  const textRect = text?.getBoundingClientRect() ?? rect;
  const marked = section.querySelector<HTMLElement>(markedSelector);
  const markedRect = marked?.getBoundingClientRect();
  return {
    rowStart: block.rowStart,
    rowEnd: block.rowEnd,
    words: block.visibleWords,
    top: rect.top - surfaceTop,
    height: rect.height,
    textTop: textRect.top - surfaceTop,
    textHeight: textRect.height,
    markedWordCentre: markedRect ? markedRect.top + markedRect.height / 2 - surfaceTop : null,
  };
}

interface MarkerPlaces {
  playhead: number | null;
  jumpOrigin: number | null;
}

/** The indices `from`..`to` and the `extra` ones below `count`, ascending, each once. */
function shownIndices(from: number, to: number, extra: readonly (number | null)[], count: number): number[] {
  const shown: number[] = [];
  for (let i = from; i < Math.min(to, count); i++) shown.push(i);
  for (const i of extra) if (i !== null && i >= 0 && i < count && (i < from || i >= to)) shown.push(i);
  return shown.sort((a, b) => a - b).filter((i, k, all) => k === 0 || all[k - 1] !== i);
}

// The view's top and bottom in the gutter's own coordinates.
function viewOf(gutter: HTMLElement | null): { top: number; bottom: number } {
  const top = gutter?.getBoundingClientRect().top ?? 0;
  return { top: -top, bottom: window.innerHeight - top };
}

const moved = (previous: number | null, next: number | null) =>
  previous === null || next === null ? previous !== next : Math.abs(next - previous) >= MARKER_MOVE_PX;

// Re-rendered only when the blocks are laid out anew, not when the surface renders for a confirmation.
export const TranscriptGutter = memo(function TranscriptGutter({ blocks, body }: { blocks: readonly EditorBlock[]; body: RefObject<HTMLDivElement | null> }) {
  const { ticker } = useSurface();
  const seek = useAudioSyncSelector((sync) => sync.seek);
  const returnToJumpOrigin = useAudioSyncSelector((sync) => sync.returnToJumpOrigin);
  const gutter = useRef<HTMLElement>(null);
  const sections = useRef<HTMLElement[]>([]);
  const [tops, setTops] = useState<number[]>([]);
  const [shown, setShown] = useState({ from: 0, to: 0 });
  const latestTops = useRef(tops);
  const [places, setPlaces] = useState<MarkerPlaces>({ playhead: null, jumpOrigin: null });
  const subscribe = useCallback((listener: () => void) => ticker.subscribe(listener), [ticker]);
  // Only the block index: the buttons re-render when the playhead enters another block.
  const current = useSyncExternalStore(subscribe, () => blockHoldingTime(blocks, ticker.context.time));

  // The blocks' heights, measured again whenever the surface's body changes size
  // (after layout effects: the body's element is handed over after the gutter's).
  // The observer's reports come after layout, so the reads there cost no layout of their own.
  // A new layout with as many blocks is measured only once the body's size
  // changes: an edit that keeps each block's height moves no block.
  const blockCount = blocks.length;
  useEffect(() => {
    const element = body.current;
    if (!element) return;
    const measure = () => {
      const view = viewOf(gutter.current);
      // One query for all blocks: a query per block would walk the whole surface each time.
      const tops = new Array<number>(blockCount).fill(Number.NaN);
      sections.current = [];
      for (const section of element.querySelectorAll<HTMLElement>('section[data-proofreader-block-index]')) {
        const index = Number(section.dataset.proofreaderBlockIndex);
        sections.current[index] = section;
        tops[index] = section.getBoundingClientRect().top + view.top;
      }
      // A block not on the surface takes the top before it, so the tops stay in order.
      for (let i = 0; i < tops.length; i++) if (Number.isNaN(tops[i])) tops[i] = i > 0 ? tops[i - 1] : 0;
      // Held at once: a follow of the view queued before the next render reads them.
      latestTops.current = tops;
      setTops(tops);
      setShown(blocksNearView(tops, view.top, view.bottom, GUTTER_SHOWN_MARGIN_PX));
    };
    if (typeof ResizeObserver === 'undefined') {
      measure();
      return;
    }
    const observer = new ResizeObserver(measure);
    observer.observe(element);
    return () => observer.disconnect();
  }, [blockCount, body]);

  const placeMarkers = useCallback(() => {
    const element = body.current;
    const surfaceTop = gutter.current?.getBoundingClientRect().top;
    if (!element || surfaceTop === undefined || blocks.length === 0) return;
    const { time, jumpOrigin } = ticker.context;
    const place = (t: number, selector: string) => {
      const index = blockIndexAtTime(blocks, t);
      const known = sections.current[index];
      const section = known?.isConnected ? known : sectionOf(element, index);
      return section ? markerTop(t, measureBlock(blocks[index], section, surfaceTop, selector)) : null;
    };
    const next: MarkerPlaces = {
      playhead: place(time, `[${ACTIVE_WORD_ATTRIBUTE}="1"]`),
      jumpOrigin: jumpOrigin === null ? null : place(jumpOrigin, '[data-word-state="jump-origin"]'),
    };
    setPlaces((previous) =>
      moved(previous.playhead, next.playhead) || moved(previous.jumpOrigin, next.jumpOrigin)
        ? { playhead: moved(previous.playhead, next.playhead) ? next.playhead : previous.playhead, jumpOrigin: moved(previous.jumpOrigin, next.jumpOrigin) ? next.jumpOrigin : previous.jumpOrigin }
        : previous,
    );
  }, [blocks, body, ticker]);

  useEffect(() => {
    // A tick restyles the words just before it tells the gutter, and a scroll
    // lands before the frame's layout: the markers are placed in the task
    // after the next paint, when reading the blocks costs no layout of its own.
    let frame = 0;
    const channel = new MessageChannel();
    channel.port1.onmessage = () => {
      frame = 0;
      placeMarkers();
      const { top, bottom } = viewOf(gutter.current);
      setShown((shown) => followView(shown, latestTops.current, top, bottom, GUTTER_SHOWN_MARGIN_PX));
    };
    const placeAfterPaint = () => {
      if (frame === 0) frame = requestAnimationFrame(() => channel.port2.postMessage(null));
    };
    const unsubscribe = ticker.subscribe(placeAfterPaint);
    window.addEventListener('scroll', placeAfterPaint, { capture: true, passive: true });
    window.addEventListener('resize', placeAfterPaint, { passive: true });
    // The observer's first report places the markers once the surface is laid out.
    const observer = typeof ResizeObserver === 'undefined' || !body.current ? null : new ResizeObserver(placeMarkers);
    if (observer && body.current) observer.observe(body.current);
    else placeMarkers();
    return () => {
      unsubscribe();
      window.removeEventListener('scroll', placeAfterPaint, { capture: true });
      window.removeEventListener('resize', placeAfterPaint);
      observer?.disconnect();
      cancelAnimationFrame(frame);
      channel.port1.close();
    };
  }, [placeMarkers, ticker, body]);

  const onSeek = useCallback((rowStart: number) => seek(Math.max(0, rowStart - TEXT_JUMP_LEAD_SEC), 'text-gutter'), [seek]);

  // One tab stop for all the buttons, so Tab reaches the text past a gutter of any length:
  // the button last focused, else the playhead's block, else the first; arrows move between them.
  const [focused, setFocused] = useState<number | null>(null);
  const stop = Math.min(blocks.length - 1, focused ?? (current >= 0 ? current : 0));
  const onFocus = (event: FocusEvent<HTMLElement>) => {
    const index = Number((event.target as HTMLElement).dataset.gutterIndex);
    if (Number.isInteger(index)) setFocused(index);
  };
  const onKeyDown = (event: KeyboardEvent<HTMLElement>) => {
    if (event.metaKey || event.ctrlKey || event.altKey) return;
    const from = Number((event.target as HTMLElement).dataset.gutterIndex);
    if (!Number.isInteger(from)) return;
    const to = gutterFocusTarget(event.key, from, blocks.length);
    if (to === null) return;
    event.preventDefault();
    const target = buttonOf(to);
    if (target) return target.focus();
    // A button far from the view is made first (the focused one always is), then focused.
    focusing.current = to;
    setFocused(to);
  };
  const buttonOf = (index: number) => gutter.current?.querySelector<HTMLElement>(`[data-gutter-index="${index}"]`) ?? null;
  const focusing = useRef<number | null>(null);
  useLayoutEffect(() => {
    const index = focusing.current;
    focusing.current = null;
    // Only while the focus is still in the gutter (or on no element, the button it was on
    // having gone with the view): the text may have it by now.
    const at = document.activeElement;
    if (index !== null && (!at || at === document.body || gutter.current?.contains(at))) buttonOf(index)?.focus();
  });

  return (
    <nav ref={gutter} aria-label="Segment start times" className="relative w-16 shrink-0">
      <div role="toolbar" aria-orientation="vertical" aria-label="Segment start times" onFocus={onFocus} onKeyDown={onKeyDown}>
        {shownIndices(shown.from, shown.to, [stop, focused], blocks.length).map((i) => (
          <GutterButton key={i} index={i} rowStart={blocks[i].rowStart} top={tops[i] ?? 0} current={i === current} tabbable={i === stop} onSeek={onSeek} />
        ))}
      </div>
      <GutterMarkers places={places} subscribe={subscribe} returnToJumpOrigin={returnToJumpOrigin} />
    </nav>
  );
});

// The markers show whole seconds: they re-render when a label's text changes, not with every tick.
function GutterMarkers({ places, subscribe, returnToJumpOrigin }: { places: MarkerPlaces; subscribe: (listener: () => void) => () => void; returnToJumpOrigin: () => void }) {
  const { ticker } = useSurface();
  const playheadLabel = useSyncExternalStore(subscribe, () => formatMinutesSeconds(ticker.context.time));
  const jumpOrigin = useSyncExternalStore(subscribe, () => ticker.context.jumpOrigin);
  const jumpLabel = jumpOrigin === null ? '' : formatMinutesSeconds(jumpOrigin);
  return (
    <>
      {places.playhead !== null && (
        <span
          data-gutter-marker="playhead"
          title={`Playhead ${playheadLabel}`}
          style={{ top: places.playhead }}
          className="pointer-events-none absolute left-0 w-14 -translate-y-1/2 rounded bg-warning px-1 text-right font-mono text-[11px] text-surface-sunken tabular-nums"
        >
          {playheadLabel}
        </span>
      )}
      {places.jumpOrigin !== null && jumpOrigin !== null && (
        <button
          type="button"
          data-gutter-marker="jump-origin"
          title={`Return to ${jumpLabel} (where you came from)`}
          onClick={() => returnToJumpOrigin()}
          style={{ top: places.jumpOrigin }}
          className="absolute left-0 w-14 -translate-y-1/2 rounded border border-link bg-surface px-1 text-right font-mono text-[11px] text-link tabular-nums"
        >
          {`↩ ${jumpLabel}`}
        </button>
      )}
    </>
  );
}
