// What one transcript surface shares with its segments: the highlight ticker
// and the two observers over its blocks. One observer tells a segment when it
// comes near the window, so that its editor view attaches only then (and
// leaves again far away, its state kept); the other keeps the set of blocks in
// view for the waveform link.

import { createContext, useContext } from 'react';
import type { HighlightTicker } from './highlight';

/** How far outside the window a segment's view is already attached. */
export const ATTACH_MARGIN_PX = 800;
/** The visibility steps at which the blocks in view are checked again. */
export const VISIBILITY_THRESHOLDS = [0, 0.05, 0.1, 0.25, 0.5, 1];

/** The nearest ancestor that scrolls its content vertically, or none for the window. */
export function scrollParentOf(element: Element): HTMLElement | null {
  for (let node = element.parentElement; node; node = node.parentElement) {
    const { overflowY } = getComputedStyle(node);
    if ((overflowY === 'auto' || overflowY === 'scroll') && node.scrollHeight > node.clientHeight) return node;
  }
  return null;
}

const supported = () => typeof IntersectionObserver !== 'undefined';

/** Runs `run` in the first task after the next frame has been painted. */
function afterPaint(run: () => void): void {
  requestAnimationFrame(() => {
    const channel = new MessageChannel();
    channel.port1.onmessage = () => {
      channel.port1.close();
      run();
    };
    channel.port2.postMessage(null);
  });
}

export class SurfaceObservers {
  private readonly near = new Map<Element, (near: boolean) => void>();
  // Made with the first segment, whose scrolling ancestor is then known: a
  // margin applies only to the observer's root, not to a scroller inside it.
  private nearObserver: IntersectionObserver | null = null;
  private readonly awaitingObserver = new Set<Element>();
  private nearObserverPending = false;
  private readonly viewObserver: IntersectionObserver | null;
  /** The blocks intersecting the window, as last reported. */
  readonly inView = new Set<Element>();

  constructor(onViewChange: () => void) {
    this.viewObserver = supported()
      ? new IntersectionObserver(
          (entries) => {
            for (const entry of entries) {
              if (entry.isIntersecting) this.inView.add(entry.target);
              else this.inView.delete(entry.target);
            }
            onViewChange();
          },
          { threshold: VISIBILITY_THRESHOLDS },
        )
      : null;
  }

  /** Tells `onNear` whenever the element comes near the window or leaves; without an observer it is near at once. */
  watchNear(element: Element, onNear: (near: boolean) => void): () => void {
    this.near.set(element, onNear);
    if (!supported()) {
      onNear(true);
    } else if (this.nearObserver) {
      this.nearObserver.observe(element);
    } else {
      this.awaitingObserver.add(element);
      this.makeNearObserverAfterPaint();
    }
    return () => {
      this.near.delete(element);
      this.awaitingObserver.delete(element);
      this.nearObserver?.unobserve(element);
    };
  }

  // Which ancestor scrolls is known only from a layout; read in the task after
  // the first paint, the layout is already done, where a read while the
  // segments mount would force one of the whole transcript before it shows.
  private makeNearObserverAfterPaint(): void {
    if (this.nearObserverPending) return;
    this.nearObserverPending = true;
    afterPaint(() => {
      this.nearObserverPending = false;
      // Segments that left meanwhile, or a disconnect, took theirs out of the waiting set.
      const first = [...this.awaitingObserver].find((element) => element.isConnected);
      if (!first) return;
      const observer = new IntersectionObserver((entries) => entries.forEach((entry) => this.near.get(entry.target)?.(entry.isIntersecting)), {
        root: scrollParentOf(first),
        rootMargin: `${ATTACH_MARGIN_PX}px 0px`,
      });
      this.nearObserver = observer;
      for (const element of this.awaitingObserver) observer.observe(element);
      this.awaitingObserver.clear();
    });
  }

  /** Brings the segments inside `root` near at once, ahead of the observer (a scroll is about to show them). */
  wake(root: Element): void {
    for (const [element, onNear] of this.near) if (root.contains(element)) onNear(true);
  }

  /** Counts the block among those in view while it intersects the window. */
  watchInView(block: Element): () => void {
    if (!this.viewObserver) {
      this.inView.add(block);
      return () => this.inView.delete(block);
    }
    this.viewObserver.observe(block);
    return () => {
      this.inView.delete(block);
      this.viewObserver?.unobserve(block);
    };
  }

  disconnect(): void {
    this.awaitingObserver.clear();
    this.nearObserver?.disconnect();
    this.viewObserver?.disconnect();
    this.near.clear();
    this.inView.clear();
  }
}

export interface SurfaceServices {
  ticker: HighlightTicker;
  observers: SurfaceObservers;
}

export const SurfaceContext = createContext<SurfaceServices | null>(null);

export function useSurface(): SurfaceServices {
  const services = useContext(SurfaceContext);
  if (!services) throw new Error('a segment must be inside a UnifiedTranscript');
  return services;
}
