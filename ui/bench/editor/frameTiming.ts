// Frame and key timing shared by the editor's benchmark pieces.

const nextTask = () =>
  new Promise<number>((resolve) => {
    const channel = new MessageChannel();
    channel.port1.onmessage = () => resolve(performance.now());
    channel.port2.postMessage(0);
  });

/** The end of the next paint: a task queued from the frame's own callback runs after it. */
export const afterPaint = () => new Promise<number>((resolve) => requestAnimationFrame(() => void nextTask().then(resolve)));

/** How long the next frame's rendering (style, layout, paint) takes, without the wait for it. */
export const nextFrameWork = () =>
  new Promise<number>((resolve) =>
    requestAnimationFrame(() => {
      const begun = performance.now();
      void nextTask().then((painted) => resolve(painted - begun));
    }),
  );

export interface KeyLatencyRecorder {
  start(): void;
  stop(): void;
  /** Resolves when the paint after the last key is done. */
  settled(): Promise<void>;
  /** Per key since the last call: its handling plus the rendering of the frame that shows it. */
  take(): number[];
}

/**
 * A key's cost is its handling, from key down until its last input event and
 * the microtasks queued by then (the editors' own updates) are done, plus the
 * rendering of the frame after it. The wait for that frame is left out, so
 * that figures do not step by the frame rate. The listeners sit on the window
 * in the bubbling phase, after the editors' own.
 */
export function keyLatencyRecorder(): KeyLatencyRecorder {
  const latencies: number[] = [];
  let keyDownAt = 0;
  let generation = 0;
  let pending: Promise<unknown> = Promise.resolve();
  const onInputEvent = (event: Event) => {
    if (event.type === 'keydown') keyDownAt = performance.now();
    const mine = ++generation;
    const down = keyDownAt;
    pending = new Promise<number>((resolve) => queueMicrotask(() => resolve(performance.now()))).then(async (handled) => {
      if (mine !== generation) return;
      const frame = await nextFrameWork();
      if (mine === generation) latencies.push(handled - down + frame);
    });
  };
  const inputEvents = ['keydown', 'beforeinput', 'input'] as const;
  return {
    start: () => inputEvents.forEach((type) => window.addEventListener(type, onInputEvent)),
    stop: () => inputEvents.forEach((type) => window.removeEventListener(type, onInputEvent)),
    async settled() {
      // A later input event may replace what is pending while it is awaited.
      let awaited: Promise<unknown>;
      do {
        awaited = pending;
        await awaited;
      } while (awaited !== pending);
    },
    take: () => latencies.splice(0),
  };
}
