import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { ATTACH_MARGIN_PX, BLOCK_GROUP_ATTRIBUTE, SurfaceObservers } from './surfaceObservers';

// An IntersectionObserver that keeps what it was made with and what it watches,
// and reports when the test says.
interface MadeObserver {
  options: IntersectionObserverInit | undefined;
  observed: Set<Element>;
  report(target: Element, isIntersecting: boolean): void;
}
let made: MadeObserver[];
// The frames asked for, run when the test paints.
let frames: FrameRequestCallback[];

beforeEach(() => {
  made = [];
  frames = [];
  class FakeIntersectionObserver {
    constructor(callback: IntersectionObserverCallback, options?: IntersectionObserverInit) {
      const observed = new Set<Element>();
      const self = this as unknown as IntersectionObserver;
      made.push({ options, observed, report: (target, isIntersecting) => callback([{ target, isIntersecting } as IntersectionObserverEntry], self) });
      Object.assign(this, {
        observe: (target: Element) => observed.add(target),
        unobserve: (target: Element) => observed.delete(target),
        disconnect: () => observed.clear(),
      });
    }
  }
  vi.stubGlobal('IntersectionObserver', FakeIntersectionObserver);
  vi.stubGlobal('requestAnimationFrame', (callback: FrameRequestCallback) => frames.push(callback));
});

afterEach(() => {
  vi.unstubAllGlobals();
  document.body.replaceChildren();
});

// The view observer is made with the surface; the near observer is the one with a margin.
const nearObservers = () => made.filter((observer) => observer.options?.rootMargin !== undefined);
const paint = () => frames.splice(0).forEach((frame) => frame(performance.now()));

/** A scrolling box holding `count` segment elements. */
function surface(count: number) {
  const scroller = document.createElement('div');
  scroller.style.overflowY = 'auto';
  Object.defineProperty(scroller, 'scrollHeight', { value: 5000 });
  Object.defineProperty(scroller, 'clientHeight', { value: 500 });
  const segments = Array.from({ length: count }, () => scroller.appendChild(document.createElement('div')));
  document.body.append(scroller);
  return { scroller, segments };
}

describe('SurfaceObservers near the window', () => {
  it('makes one near observer after the first paint, at the scrolling ancestor, for the segments still there, and tells each of its own entries', async () => {
    const { scroller, segments } = surface(4);
    const [a, b, c, d] = segments;
    const near = new Map<Element, boolean[]>(segments.map((segment) => [segment, []]));
    const observers = new SurfaceObservers(() => {});
    const watch = (segment: Element) => observers.watchNear(segment, (value) => near.get(segment)!.push(value));
    watch(a);
    watch(b);
    const stopC = watch(c);
    stopC();
    // Nothing reads the layout while the segments mount.
    expect(nearObservers()).toHaveLength(0);

    paint();
    await vi.waitFor(() => expect(nearObservers()).toHaveLength(1));
    const [observer] = nearObservers();
    expect(observer.options).toMatchObject({ root: scroller, rootMargin: `${ATTACH_MARGIN_PX}px 0px` });
    expect([...observer.observed]).toEqual([a, b]);

    // A segment mounting later joins the same observer at once.
    watch(d);
    expect(nearObservers()).toHaveLength(1);
    expect([...observer.observed]).toEqual([a, b, d]);

    observer.report(b, true);
    observer.report(d, true);
    observer.report(b, false);
    expect([...near.values()]).toEqual([[], [true, false], [], [true]]);
  });

  it('leaves out the segments of a disconnect before the paint, and observes those watched after it', async () => {
    const { segments } = surface(2);
    const [gone, back] = segments;
    const observers = new SurfaceObservers(() => {});
    observers.watchNear(gone, () => {});
    observers.disconnect();
    // A surface mounted again (as a strict render does) watches its segments anew.
    observers.watchNear(back, () => {});
    paint();
    await vi.waitFor(() => expect(nearObservers()).toHaveLength(1));
    expect([...nearObservers()[0].observed]).toEqual([back]);
  });
});

describe('SurfaceObservers over groups of blocks', () => {
  /** A scrolling box of two groups, each of two blocks holding a segment. */
  function groupedSurface() {
    const { scroller } = surface(0);
    const groups = [0, 1].map((g) => {
      const box = scroller.appendChild(document.createElement('div'));
      box.setAttribute(BLOCK_GROUP_ATTRIBUTE, `s${g}`);
      const blocks = [0, 1].map(() => box.appendChild(document.createElement('section')));
      const segments = blocks.map((block) => block.appendChild(document.createElement('div')));
      return { box, blocks, segments };
    });
    return { scroller, groups };
  }

  it('watches the blocks of a group only while the group is near, and tells them far and out of view when it leaves', async () => {
    const { groups } = groupedSurface();
    const viewChanges = { count: 0 };
    const observers = new SurfaceObservers(() => viewChanges.count++);
    const [viewObserver] = made;
    const near = new Map<Element, boolean[]>();
    for (const { blocks, segments } of groups) {
      blocks.forEach((block) => observers.watchInView(block));
      segments.forEach((segment) => {
        near.set(segment, []);
        observers.watchNear(segment, (value) => near.get(segment)!.push(value));
      });
    }
    paint();
    await vi.waitFor(() => expect(nearObservers()).toHaveLength(2));
    const groupObserver = nearObservers().find((observer) => observer.observed.has(groups[0].box))!;
    const segmentObserver = nearObservers().find((observer) => observer !== groupObserver)!;
    expect(groupObserver.options).toMatchObject({ rootMargin: `${ATTACH_MARGIN_PX}px 0px` });
    expect([...groupObserver.observed]).toEqual(groups.map((group) => group.box));
    // Until the groups report, every segment and block is watched: the first views attach in one round.
    const [first, second] = groups;
    expect([...segmentObserver.observed]).toEqual([...first.segments, ...second.segments]);
    expect([...viewObserver.observed]).toEqual([...first.blocks, ...second.blocks]);

    groupObserver.report(first.box, true);
    groupObserver.report(second.box, false);
    expect([...segmentObserver.observed]).toEqual(first.segments);
    expect([...viewObserver.observed]).toEqual(first.blocks);

    segmentObserver.report(first.segments[0], true);
    viewObserver.report(first.blocks[0], true);
    expect([...observers.inView]).toEqual([first.blocks[0]]);
    const changesBefore = viewChanges.count;

    groupObserver.report(second.box, true);
    groupObserver.report(first.box, false);
    expect([...segmentObserver.observed]).toEqual(second.segments);
    expect([...viewObserver.observed]).toEqual(second.blocks);
    // Only the segment told near hears that it is far; the block in view leaves the set.
    expect(near.get(first.segments[0])).toEqual([true, false]);
    expect(near.get(first.segments[1])).toEqual([]);
    expect(observers.inView.size).toBe(0);
    expect(viewChanges.count).toBe(changesBefore + 1);
  });

  it('lets a group go once none of its elements is watched, and watches a new one with the same observer', async () => {
    const { scroller, groups } = groupedSurface();
    const observers = new SurfaceObservers(() => {});
    const stops = groups[0].segments.map((segment) => observers.watchNear(segment, () => {}));
    paint();
    await vi.waitFor(() => expect(nearObservers()).toHaveLength(2));
    const groupObserver = nearObservers().find((observer) => observer.observed.has(groups[0].box))!;
    stops.forEach((stop) => stop());
    expect(groupObserver.observed.size).toBe(0);

    observers.watchNear(groups[1].segments[0], () => {});
    expect([...groupObserver.observed]).toEqual([groups[1].box]);
    expect(nearObservers()).toHaveLength(2);
    expect(scroller.isConnected).toBe(true);
  });
});
