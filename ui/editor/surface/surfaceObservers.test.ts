import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { ATTACH_MARGIN_PX, SurfaceObservers } from './surfaceObservers';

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
