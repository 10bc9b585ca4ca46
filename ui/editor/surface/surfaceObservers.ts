// What one transcript surface shares with its segments: the highlight ticker
// and the two observers over its blocks. One observer tells a segment when it
// comes near the window, so that its editor view attaches only then (and
// leaves again far away, its state kept); the other keeps the set of blocks in
// view for the waveform link. The blocks stand in groups (a stretch of the
// hearing each); a third observer watches the groups, and only the blocks of
// a group near the window are watched themselves: the browser works out every
// watched element's intersection on every frame, so watching all of a long
// hearing's thousands of blocks would cost each frame of playback in
// proportion to the hearing.

import { createContext, useContext } from 'react';
import type { HighlightTicker } from './highlight';

/** How far outside the window a segment's view is already attached. */
export const ATTACH_MARGIN_PX = 800;
/** The attribute of the element around one group of blocks. */
export const BLOCK_GROUP_ATTRIBUTE = 'data-block-group';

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
export function afterPaint(run: () => void): void {
  requestAnimationFrame(() => {
    const channel = new MessageChannel();
    channel.port1.onmessage = () => {
      channel.port1.close();
      run();
    };
    channel.port2.postMessage(null);
  });
}

// One group of blocks: the elements inside it that want watching, watched
// only while the group is near. A new group counts as near until its first
// report, so the first segments' views attach in one round of the observers.
interface BlockGroup {
  readonly box: Element;
  near: boolean;
  readonly nearElements: Set<Element>;
  readonly viewElements: Set<Element>;
}

export class SurfaceObservers {
  private readonly near = new Map<Element, (near: boolean) => void>();
  // The elements last told they are near, so that a group leaving tells them they no longer are.
  private readonly reportedNear = new Set<Element>();
  private readonly groups = new Map<Element, BlockGroup>();
  private groupObserver: IntersectionObserver | null = null;
  // Made with the first segment, whose scrolling ancestor is then known: a
  // margin applies only to the observer's root, not to a scroller inside it.
  private nearObserver: IntersectionObserver | null = null;
  private readonly awaitingObserver = new Set<Element>();
  private nearObserverPending = false;
  private readonly viewObserver: IntersectionObserver | null;
  /** The blocks intersecting the window, as last reported. */
  readonly inView = new Set<Element>();

  private readonly onViewChange: () => void;

  constructor(onViewChange: () => void) {
    this.onViewChange = onViewChange;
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
    const group = supported() ? this.groupOf(element) : null;
    if (!supported()) {
      onNear(true);
    } else if (group) {
      group.nearElements.add(element);
      if (group.near) this.nearObserver?.observe(element);
    } else if (this.nearObserver) {
      this.nearObserver.observe(element);
    } else {
      this.awaitingObserver.add(element);
      this.makeNearObserverAfterPaint();
    }
    return () => {
      this.near.delete(element);
      this.reportedNear.delete(element);
      this.awaitingObserver.delete(element);
      group?.nearElements.delete(element);
      this.nearObserver?.unobserve(element);
      if (group) this.releaseGroup(group);
    };
  }

  // A group none of whose elements is watched any more (its blocks moved to others) is let go.
  private releaseGroup(group: BlockGroup): void {
    if (group.nearElements.size > 0 || group.viewElements.size > 0 || this.groups.get(group.box) !== group) return;
    this.groups.delete(group.box);
    this.awaitingObserver.delete(group.box);
    this.groupObserver?.unobserve(group.box);
  }

  // Only an element told it is near hears that it left: a group coming near
  // watches its elements afresh, and the first report of one still far would
  // otherwise take away a view woken ahead of a scroll on its way to it.
  private tellNear(element: Element, near: boolean): void {
    if (!near && !this.reportedNear.has(element)) return;
    if (near) this.reportedNear.add(element);
    else this.reportedNear.delete(element);
    this.near.get(element)?.(near);
  }

  // The group around the element, watched from its first element on; none outside a group.
  private groupOf(element: Element): BlockGroup | null {
    const box = element.closest(`[${BLOCK_GROUP_ATTRIBUTE}]`);
    if (!box) return null;
    let group = this.groups.get(box);
    if (!group) {
      group = { box, near: true, nearElements: new Set(), viewElements: new Set() };
      this.groups.set(box, group);
      if (this.groupObserver) this.groupObserver.observe(box);
      else {
        this.awaitingObserver.add(box);
        this.makeNearObserverAfterPaint();
      }
    }
    return group;
  }

  // A group near the window has its elements watched; one leaving it tells them they are far and out of view.
  private groupMoved(box: Element, near: boolean): void {
    const group = this.groups.get(box);
    if (!group || group.near === near) return;
    group.near = near;
    if (near) {
      for (const element of group.nearElements) this.nearObserver?.observe(element);
      for (const element of group.viewElements) this.viewObserver?.observe(element);
      return;
    }
    let viewChanged = false;
    for (const element of group.nearElements) {
      this.nearObserver?.unobserve(element);
      if (this.reportedNear.has(element)) this.tellNear(element, false);
    }
    for (const element of group.viewElements) {
      this.viewObserver?.unobserve(element);
      viewChanged = this.inView.delete(element) || viewChanged;
    }
    if (viewChanged) this.onViewChange();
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
      const root = scrollParentOf(first);
      const observer = (this.nearObserver ??= new IntersectionObserver((entries) => entries.forEach((entry) => this.tellNear(entry.target, entry.isIntersecting)), {
        root,
        rootMargin: `${ATTACH_MARGIN_PX}px 0px`,
      }));
      if (!this.groupObserver && [...this.awaitingObserver].some((element) => this.groups.has(element))) {
        // The same margin: a group farther away holds no block nearer than it.
        this.groupObserver = new IntersectionObserver((entries) => entries.forEach((entry) => this.groupMoved(entry.target, entry.isIntersecting)), {
          root,
          rootMargin: `${ATTACH_MARGIN_PX}px 0px`,
        });
      }
      for (const element of this.awaitingObserver) {
        const group = this.groups.get(element);
        if (!group) {
          observer.observe(element);
          continue;
        }
        this.groupObserver!.observe(element);
        if (group.near) for (const segment of group.nearElements) observer.observe(segment);
      }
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
    const group = this.groupOf(block);
    if (group) group.viewElements.add(block);
    if (!group || group.near) this.viewObserver.observe(block);
    return () => {
      group?.viewElements.delete(block);
      this.inView.delete(block);
      this.viewObserver?.unobserve(block);
      if (group) this.releaseGroup(group);
    };
  }

  disconnect(): void {
    this.awaitingObserver.clear();
    this.groupObserver?.disconnect();
    this.groups.clear();
    this.reportedNear.clear();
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
