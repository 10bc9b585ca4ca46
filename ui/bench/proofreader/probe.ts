// The browser side of the proofreader page benchmark, bundled by the runner
// into a script that runs before the page's own: it skips the splash at its
// first frame, notes when the first segment editor is up, times the 100-ms
// decoration ticks and the keys, and scrolls the transcript through. The
// page itself is the real one, untouched: the probe only wraps the timer and
// listens, as the editor's benchmark pieces do.

import { keyLatencyRecorder } from '../editor/frameTiming';
import { INTERACTIVE_STAMP } from './traceStamp';

export interface TickFigure {
  /** The tick's own work, in ms. */
  ms: number;
  /** DOM mutation records it made. */
  writes: number;
}

export interface ScrollFigure {
  /** Rendering work of each scrolled frame (style, layout, paint), in ms. */
  frames: number[];
  /** Long tasks (over 50 ms) between the frames, in ms. */
  longTasks: number[];
  /** The whole scroll through, in ms. */
  totalMs: number;
  /** Blocks whose editor was attached at the end. */
  attached: number;
}

export interface ProofreaderProbe {
  /** Page time (ms since navigation) when the splash left, and when the first segment editor took input. */
  splashGoneAt?: number;
  interactiveAt?: number;
  keys: ReturnType<typeof keyLatencyRecorder>;
  /** Times every 100-ms tick until stopTicks. */
  startTicks(): void;
  stopTicks(): TickFigure[];
  scrollThrough(): Promise<ScrollFigure>;
  /** Native commands the page called, with page times of the call and of its answer. */
  invocations: Invocation[];
}

export interface Invocation {
  command: string;
  at: number;
  answeredAt?: number;
}

declare global {
  interface Window {
    kivProofreaderBench?: ProofreaderProbe;
  }
}

const EDITOR = 'section[data-proofreader-block-index] .ProseMirror[contenteditable="true"]';

const nextTask = () =>
  new Promise<number>((resolve) => {
    const channel = new MessageChannel();
    channel.port1.onmessage = () => resolve(performance.now());
    channel.port2.postMessage(0);
  });

// The surface's one 100-ms interval is the decoration ticker; it starts when
// the page mounts, so the timer is wrapped before any of the page's code runs.
let tickProbe: ((run: () => void) => void) | null = null;
const nativeSetInterval = window.setInterval.bind(window);
window.setInterval = ((handler: TimerHandler, timeout?: number, ...rest: unknown[]) => {
  if (timeout !== 100 || typeof handler !== 'function') return nativeSetInterval(handler, timeout, ...rest);
  const run = handler as () => void;
  return nativeSetInterval(() => (tickProbe ? tickProbe(run) : run()), timeout);
}) as typeof window.setInterval;

// Native commands go out as POST /invoke/<command>; the log tells the runner when a save went out and came back.
const invocations: Invocation[] = [];
const nativeFetch = window.fetch.bind(window);
window.fetch = (input: RequestInfo | URL, init?: RequestInit) => {
  const url = typeof input === 'string' ? input : input instanceof URL ? input.href : input.url;
  const command = /\/invoke\/([\w-]+)/.exec(url)?.[1];
  const answer = nativeFetch(input, init);
  if (command) {
    const entry: Invocation = { command, at: performance.now() };
    invocations.push(entry);
    void answer.finally(() => (entry.answeredAt = performance.now())).catch(() => {});
  }
  return answer;
};

/** The element that scrolls the transcript: the nearest scrolling ancestor of its first block. */
function scroller(): HTMLElement {
  let element = document.querySelector<HTMLElement>('section[data-proofreader-block-index]')?.parentElement ?? null;
  while (element) {
    const { overflowY } = getComputedStyle(element);
    if ((overflowY === 'auto' || overflowY === 'scroll') && element.scrollHeight > element.clientHeight) return element;
    element = element.parentElement;
  }
  return document.scrollingElement as HTMLElement;
}

const probe: ProofreaderProbe = {
  invocations,
  keys: keyLatencyRecorder(),
  startTicks() {
    const ticks: TickFigure[] = [];
    const mutations = new MutationObserver(() => {});
    mutations.observe(document.body, { subtree: true, childList: true, attributes: true, characterData: true });
    tickProbe = (run) => {
      mutations.takeRecords();
      const begun = performance.now();
      run();
      ticks.push({ ms: performance.now() - begun, writes: mutations.takeRecords().length });
    };
    this.stopTicks = () => {
      tickProbe = null;
      mutations.disconnect();
      return ticks;
    };
  },
  stopTicks: () => [],
  async scrollThrough() {
    const element = scroller();
    element.scrollTop = 0;
    await nextTask();
    const longTasks: number[] = [];
    const observer = new PerformanceObserver((list) => list.getEntries().forEach((entry) => longTasks.push(entry.duration)));
    observer.observe({ type: 'longtask' });
    const frames: number[] = [];
    const began = performance.now();
    // A page down a frame: each frame scrolls by most of the view, and its rendering is timed without the wait for it.
    for (;;) {
      const done = await new Promise<boolean>((resolve) =>
        requestAnimationFrame(() => {
          const before = element.scrollTop;
          element.scrollTop = before + element.clientHeight * 0.9;
          const at = performance.now();
          void nextTask().then((painted) => {
            frames.push(painted - at);
            resolve(element.scrollTop === before);
          });
        }),
      );
      if (done) break;
    }
    const totalMs = performance.now() - began;
    // Long tasks are reported after they end.
    await nextTask();
    observer.disconnect();
    return { frames, longTasks, totalMs, attached: document.querySelectorAll(EDITOR).length };
  },
};
window.kivProofreaderBench = probe;

// The splash is a fixed fade, not the page's work: Escape skips it as soon as it shows.
const watch = () => {
  const splash = document.querySelector('[data-testid="splash"]');
  if (splash) window.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true }));
  else if (probe.splashGoneAt === undefined && document.getElementById('root')?.childElementCount) probe.splashGoneAt = performance.now();
  if (document.querySelector(EDITOR)) {
    probe.interactiveAt = performance.now();
    console.timeStamp(INTERACTIVE_STAMP);
    return;
  }
  requestAnimationFrame(watch);
};
requestAnimationFrame(watch);
