// The harness piece the surface benchmark drives: the transcript surface
// (`UnifiedTranscript`) on a generated hearing, under a host that keeps the
// words. It times the opening to the first screen of attached segment views,
// records each key's handling plus the rendering of its frame, and during a
// simulated playback times every 100-ms decoration tick and counts its DOM
// writes against the words whose state changed.

import { useEffect, useMemo, useRef, useState } from 'react';
import { type EditorWord } from '../../transcript';
import { type SpeakerParagraph, UnifiedTranscript } from '../../editor';
import { type HighlightContext, wordStatesFor } from '../../editor/surface/highlight';
import type { WordState } from '../../editor/document/segmentModel';
import { generateHearing, generateSingleBlock } from '../../editor/document/wordFixtures';
import { type AudioSyncValue, useAudioSyncStore } from '../../playback';
import { afterPaint, keyLatencyRecorder } from './frameTiming';
import type { FixtureKind } from './EditorBenchPiece';

export interface SurfaceBenchProps {
  fixture: FixtureKind;
}

export interface TickFigure {
  /** The tick's own work, in ms. */
  ms: number;
  /** DOM mutation records it caused. */
  writes: number;
  /** Words whose state differs from the tick before. */
  changed: number;
}

export interface KivSurfaceBench {
  /** From the start of mounting to the paint after the segments in view have their editor views. */
  openMs: number;
  /** Scrolls the block into view, waits for its view and puts the caret after `charInWord` characters of `word`. */
  focusAt(block: number, word: number, charInWord: number): Promise<void>;
  textOf(block: number): string;
  settled(): Promise<void>;
  takeKeyLatencies(): number[];
  /** Plays from `fromSec` for `seconds` of wall time at normal speed; the ticks meanwhile. */
  play(fromSec: number, seconds: number): Promise<{ ticks: TickFigure[]; positionMs: number[] }>;
}

declare global {
  interface Window {
    kivSurfaceBench?: KivSurfaceBench;
  }
}

// As the references have it (EditorBenchPiece): spell checking off and each text paragraph
// with content-visibility, for every surface alike.
const STYLES = `.kiv-segment-text { margin: 0; white-space: pre-wrap; line-height: 1.5; content-visibility: auto; contain-intrinsic-size: auto 120px; }`;

// The surface's one 100-ms interval is the decoration ticker: its callbacks are
// timed, with the DOM writes they make, by wrapping the timer before the
// surface mounts (its effects run before the piece's own).
type TickProbe = (run: () => void) => void;
let tickProbe: TickProbe | null = null;

function probeTicks(): () => void {
  const nativeSetInterval = window.setInterval;
  window.setInterval = ((handler: TimerHandler, timeout?: number, ...rest: unknown[]) => {
    if (timeout !== 100 || typeof handler !== 'function') return nativeSetInterval(handler, timeout, ...rest);
    const run = handler as () => void;
    return nativeSetInterval(() => (tickProbe ? tickProbe(run) : run()), timeout);
  }) as typeof window.setInterval;
  return () => {
    window.setInterval = nativeSetInterval;
  };
}

function paragraphsOf(words: readonly EditorWord[]): SpeakerParagraph[] {
  const paragraphs: SpeakerParagraph[] = [];
  let label: string | undefined;
  for (const word of words) {
    const open = paragraphs[paragraphs.length - 1];
    if (open && word.speaker === label) {
      (open.words as EditorWord[]).push(word);
      open.end = word.end;
    } else paragraphs.push({ speaker: (word.speaker ?? '').trim() || 'SPEAKER', words: [word], start: word.start, end: word.end });
    label = word.speaker;
  }
  return paragraphs;
}

const sectionAt = (index: number) => document.querySelector<HTMLElement>(`section[data-proofreader-block-index="${index}"]`);

// Whether every block in the window shows its editor view.
function firstScreenAttached(): boolean {
  const sections = document.querySelectorAll<HTMLElement>('section[data-proofreader-block-index]');
  let seen = 0;
  for (const section of sections) {
    const rect = section.getBoundingClientRect();
    if (rect.bottom < 0) continue;
    if (rect.top > window.innerHeight) break;
    seen++;
    if (!section.querySelector('.ProseMirror')) return false;
  }
  return seen > 0;
}

// The caret at a text offset of an editor view, over its text nodes (paragraphs one space apart).
function caretAt(editor: HTMLElement, offset: number) {
  let left = offset;
  for (const p of editor.querySelectorAll('p')) {
    const walker = document.createTreeWalker(p, NodeFilter.SHOW_TEXT);
    for (let node = walker.nextNode(); node; node = walker.nextNode()) {
      const length = node.textContent!.length;
      if (left <= length) {
        editor.focus();
        const range = document.createRange();
        range.setStart(node, left);
        range.collapse(true);
        const selection = window.getSelection()!;
        selection.removeAllRanges();
        selection.addRange(range);
        return;
      }
      left -= length;
    }
    left -= 1;
  }
}

export function SurfaceBenchPiece({ fixture }: SurfaceBenchProps) {
  const transcript = useMemo(() => (fixture === 'block' ? generateSingleBlock() : generateHearing()), [fixture]);
  const [words, setWords] = useState<EditorWord[]>(transcript.words);
  const latest = useRef(words);
  latest.current = words;
  const paragraphs = useMemo(() => paragraphsOf(words), [words]);
  const store = useAudioSyncStore();
  const [started] = useState(() => performance.now());
  const [restoreTimers] = useState(probeTicks);
  useEffect(() => restoreTimers, [restoreTimers]);

  useEffect(() => {
    const root = document.querySelector<HTMLElement>('[data-testid="surface-bench"]')!;
    const keys = keyLatencyRecorder();
    let live = true;
    void (async () => {
      while (live && !firstScreenAttached()) await afterPaint();
      const painted = await afterPaint();
      if (!live) return;
      keys.start();
      window.kivSurfaceBench = {
        openMs: painted - started,
        async focusAt(block, word, charInWord) {
          sectionAt(block)!.scrollIntoView({ block: 'center' });
          while (!sectionAt(block)!.querySelector('.ProseMirror')) await afterPaint();
          const offset = transcript.paragraphs[block].words.slice(0, word).reduce((sum, w) => sum + w.word.length + 1, 0) + charInWord;
          caretAt(sectionAt(block)!.querySelector<HTMLElement>('.ProseMirror')!, offset);
          await afterPaint();
        },
        textOf: (block) => Array.from(sectionAt(block)!.querySelectorAll('.ProseMirror p'), (p) => p.textContent).join(' '),
        settled: keys.settled,
        takeKeyLatencies: keys.take,
        async play(fromSec, seconds) {
          const sync = (): AudioSyncValue => store.get();
          sync().seek(fromSec, 'controlbar');
          await afterPaint();
          await new Promise((resolve) => setTimeout(resolve, 300));
          document.querySelector('[data-proofreader-active-word="1"]')?.scrollIntoView({ block: 'center' });
          await new Promise((resolve) => setTimeout(resolve, 500));
          const ticks: TickFigure[] = [];
          const positionMs: number[] = [];
          const mutations = new MutationObserver(() => {});
          mutations.observe(root, { subtree: true, childList: true, attributes: true, characterData: true });
          const context = (): HighlightContext => {
            const s = sync();
            return { time: s.currentTime, flash: false, listenTrail: true, selection: s.selection, jumpOrigin: s.jumpOriginTime };
          };
          let states: WordState[] = wordStatesFor(latest.current, context(), false);
          tickProbe = (run) => {
            mutations.takeRecords();
            const begun = performance.now();
            run();
            const ms = performance.now() - begun;
            const writes = mutations.takeRecords().length;
            const next = wordStatesFor(latest.current, context(), false);
            let changed = 0;
            for (let i = 0; i < Math.max(next.length, states.length); i++) if (next[i] !== states[i]) changed++;
            states = next;
            ticks.push({ ms, writes, changed });
          };
          sync().play('controlbar');
          const began = performance.now();
          await new Promise<void>((resolve) => {
            const frame = () => {
              const elapsed = (performance.now() - began) / 1000;
              const t0 = performance.now();
              sync().setTimeExternal(fromSec + elapsed, 'controlbar-rAF');
              positionMs.push(performance.now() - t0);
              if (elapsed < seconds) requestAnimationFrame(frame);
              else resolve();
            };
            requestAnimationFrame(frame);
          });
          sync().pause('controlbar');
          tickProbe = null;
          mutations.disconnect();
          return { ticks: ticks.slice(1), positionMs };
        },
      };
      root.dataset.ready = 'true';
    })();
    return () => {
      live = false;
      keys.stop();
      delete window.kivSurfaceBench;
    };
  }, [store, started, transcript]);

  return (
    <>
      <style>{STYLES}</style>
      <div data-testid="surface-bench" className="w-[900px] p-4" spellCheck={false}>
        <UnifiedTranscript words={words} speakerParagraphs={paragraphs} setLocalWords={setWords} onWordsChange={setWords} />
      </div>
    </>
  );
}
