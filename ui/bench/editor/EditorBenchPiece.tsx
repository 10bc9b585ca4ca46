// The harness piece the editor benchmark drives: mounts one surface on one
// generated transcript, times its opening to the first paint after it, and
// hands the browser side of the measuring to the runner as window.kivEditorBench.

import { useEffect, useRef } from 'react';
import { generateHearing, generateSingleBlock, type GeneratedTranscript } from '../../editor/wordFixtures';
import { type BenchSurface, mountPlain, mountProseMirror, mountStatic } from './surfaces';

export type SurfaceKind = 'static' | 'plain' | 'prosemirror';
export type FixtureKind = 'hearing' | 'block';

export interface EditorBenchProps {
  surface: SurfaceKind;
  fixture: FixtureKind;
  /** Editors for the first screen of blocks only. */
  lazy?: boolean;
  /** Plain paragraphs: long blocks split as the editor splits them. */
  split?: boolean;
}

export interface KivBench {
  /** From the start of mounting to the end of the first paint after it. */
  openMs: number;
  blocks: number;
  words: number;
  focusAt(block: number, word: number, charInWord: number): void;
  textOf(block: number): string;
  /** Resolves when the paint after the last key is done. */
  settled(): Promise<void>;
  /** Per key since the last call: its handling plus the rendering of the frame that shows it. */
  takeKeyLatencies(): number[];
  /** Restyles for each playhead time in turn: the restyle plus the rendering of its frame. */
  restyleAt(times: number[], heardOn: boolean): Promise<number[]>;
}

declare global {
  interface Window {
    kivEditorBench?: KivBench;
  }
}

// Word states shown, so that a restyle has something to paint.
const STYLES = `
.bench-block { padding: 4px 12px; }
.bench-block header { font-size: 11px; opacity: 0.6; }
.kiv-segment-text { margin: 0; white-space: pre-wrap; line-height: 1.5; outline: none; content-visibility: auto; contain-intrinsic-size: auto 120px; }
[data-word-state='heard'] { color: #9fd3ff; }
[data-word-state='active'] { background: #ffd54a; color: #111; }
`;

const nextTask = () =>
  new Promise<number>((resolve) => {
    const channel = new MessageChannel();
    channel.port1.onmessage = () => resolve(performance.now());
    channel.port2.postMessage(0);
  });

/** The end of the next paint: a task queued from the frame's own callback runs after it. */
const afterPaint = () => new Promise<number>((resolve) => requestAnimationFrame(() => void nextTask().then(resolve)));

/** How long the next frame's rendering (style, layout, paint) takes, without the wait for it. */
const nextFrameWork = () =>
  new Promise<number>((resolve) =>
    requestAnimationFrame(() => {
      const begun = performance.now();
      void nextTask().then((painted) => resolve(painted - begun));
    }),
  );

const mounts = { static: mountStatic, plain: mountPlain, prosemirror: mountProseMirror };

function fixtureFor(kind: FixtureKind): GeneratedTranscript {
  return kind === 'block' ? generateSingleBlock() : generateHearing();
}

export function EditorBenchPiece({ surface, fixture, lazy = false, split = false }: EditorBenchProps) {
  const rootRef = useRef<HTMLDivElement>(null);

  useEffect(() => {
    const root = rootRef.current!;
    const transcript = fixtureFor(fixture);
    const latencies: number[] = [];
    // A key's cost is its handling, from key down until its last input event
    // and the microtasks queued by then (the editors' own updates) are done,
    // plus the rendering of the frame after it. The wait for that frame is
    // left out, so that figures do not step by the frame rate. The listeners
    // sit on the window in the bubbling phase, after the editors' own.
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

    const started = performance.now();
    const mounted: BenchSurface = mounts[surface](root, transcript.paragraphs, { lazy, split });
    let live = true;
    void afterPaint().then((painted) => {
      if (!live) return;
      for (const type of inputEvents) window.addEventListener(type, onInputEvent);
      window.kivEditorBench = {
        openMs: painted - started,
        blocks: transcript.paragraphs.length,
        words: transcript.words.length,
        focusAt: mounted.focusAt,
        textOf: mounted.textOf,
        async settled() {
          // A later input event may replace what is pending while it is awaited.
          let awaited: Promise<unknown>;
          do {
            awaited = pending;
            await awaited;
          } while (awaited !== pending);
        },
        takeKeyLatencies: () => latencies.splice(0),
        async restyleAt(times, heardOn) {
          const spent: number[] = [];
          for (const t of times) {
            await afterPaint();
            const begun = performance.now();
            mounted.restyle(t, heardOn);
            const restyled = performance.now();
            spent.push(restyled - begun + (await nextFrameWork()));
          }
          return spent;
        },
      };
      root.dataset.ready = 'true';
    });
    return () => {
      live = false;
      for (const type of inputEvents) window.removeEventListener(type, onInputEvent);
      mounted.destroy();
      delete window.kivEditorBench;
    };
  }, [surface, fixture, lazy, split]);

  return (
    <>
      <style>{STYLES}</style>
      <div ref={rootRef} data-testid="editor-bench" />
    </>
  );
}
