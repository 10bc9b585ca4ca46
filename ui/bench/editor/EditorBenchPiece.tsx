// The harness piece the editor benchmark drives: mounts one surface on one
// generated transcript, times its opening to the first paint after it, and
// hands the browser side of the measuring to the runner as window.kivEditorBench.

import { useEffect, useRef } from 'react';
import { generateHearing, generateSingleBlock, type GeneratedTranscript } from '../../editor/document/wordFixtures';
import { afterPaint, keyLatencyRecorder, nextFrameWork } from './frameTiming';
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
::highlight(kiv-word-heard) { color: #9fd3ff; }
[data-word-state='active'] { background: #ffd54a; color: #111; }
`;

const mounts = { static: mountStatic, plain: mountPlain, prosemirror: mountProseMirror };

function fixtureFor(kind: FixtureKind): GeneratedTranscript {
  return kind === 'block' ? generateSingleBlock() : generateHearing();
}

export function EditorBenchPiece({ surface, fixture, lazy = false, split = false }: EditorBenchProps) {
  const rootRef = useRef<HTMLDivElement>(null);

  useEffect(() => {
    const root = rootRef.current!;
    const transcript = fixtureFor(fixture);
    const keys = keyLatencyRecorder();

    const started = performance.now();
    const mounted: BenchSurface = mounts[surface](root, transcript.paragraphs, { lazy, split });
    let live = true;
    void afterPaint().then((painted) => {
      if (!live) return;
      keys.start();
      window.kivEditorBench = {
        openMs: painted - started,
        blocks: transcript.paragraphs.length,
        words: transcript.words.length,
        focusAt: mounted.focusAt,
        textOf: mounted.textOf,
        settled: keys.settled,
        takeKeyLatencies: keys.take,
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
      keys.stop();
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
