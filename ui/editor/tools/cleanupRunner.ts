// Runs clean-up steps away from the page's thread: a user's pattern that
// backtracks without end must not freeze the page with an unsaved edit. Each
// run has a worker of its own; a step that takes longer than the limit has its
// worker ended and records "Pattern took too long", and the next step runs in
// a fresh worker on the text as it was before that step.

import { failureText } from '../../core/failureText';
import {
  type CleanupRun,
  type CleanupStepSummary,
  isStepEnabled,
  type StepOutcome,
  type TextCleanupStep,
  validateCleanupStep,
} from './textCleanup';

/** Longest time one step may run over the text. */
export const CLEANUP_STEP_TIME_LIMIT_MS = 2000;
export const PATTERN_TOO_SLOW = 'Pattern took too long';

/** The worker's first message. */
export const CLEANUP_WORKER_READY = 'ready';

export interface CleanupStepRequest {
  text: string;
  step: TextCleanupStep;
}

/** The side of a worker the runner talks to; `spawnCleanupWorker` makes the page's. */
export interface CleanupStepWorker {
  /** Settles once the worker has loaded, so its start-up does not count against a step's limit. */
  ready: Promise<void>;
  run(request: CleanupStepRequest): Promise<StepOutcome>;
  terminate(): void;
}

/** A dedicated Web Worker running `textCleanup.worker.ts`. */
export function spawnCleanupWorker(): CleanupStepWorker {
  const worker = new Worker(new URL('./textCleanup.worker.ts', import.meta.url), { type: 'module' });
  let pending: { resolve: (outcome: StepOutcome) => void; reject: (reason: unknown) => void } | null = null;
  let loaded: (() => void) | null = null;
  const ready = new Promise<void>((resolve) => {
    loaded = resolve;
  });
  worker.onmessage = (event: MessageEvent<StepOutcome | typeof CLEANUP_WORKER_READY>) => {
    if (event.data === CLEANUP_WORKER_READY) return loaded?.();
    pending?.resolve(event.data);
    pending = null;
  };
  worker.onerror = (event) => {
    const reason = event.message || 'Clean-up worker failed';
    loaded?.();
    pending?.reject(reason);
    pending = null;
  };
  return {
    ready,
    run: (request) =>
      new Promise<StepOutcome>((resolve, reject) => {
        pending = { resolve, reject };
        worker.postMessage(request);
      }),
    terminate: () => worker.terminate(),
  };
}

export interface CleanupRunnerOptions {
  spawn?: () => CleanupStepWorker;
  timeLimitMs?: number;
  /** Ends the run at the next step and its worker at once; the run then rejects with "aborted". */
  signal?: AbortSignal;
}


export async function runCleanupStepsInWorker(text: string, steps: readonly TextCleanupStep[], options: CleanupRunnerOptions = {}): Promise<CleanupRun> {
  const { spawn = spawnCleanupWorker, timeLimitMs = CLEANUP_STEP_TIME_LIMIT_MS, signal } = options;
  let worker: CleanupStepWorker | null = null;
  const endWorker = () => {
    worker?.terminate();
    worker = null;
  };
  signal?.addEventListener('abort', endWorker);
  let current = text;
  const summary: CleanupStepSummary[] = [];
  try {
    for (const step of steps) {
      if (signal?.aborted) throw 'aborted';
      if (!isStepEnabled(step)) {
        summary.push({ stepId: step.id, matches: 0 });
        continue;
      }
      const valid = validateCleanupStep(step);
      if (!valid.ok) {
        summary.push({ stepId: step.id, matches: 0, error: valid.error });
        continue;
      }
      worker ??= spawn();
      const running = worker;
      await Promise.race([running.ready, new Promise((resolve) => signal?.addEventListener('abort', resolve, { once: true }))]);
      if (signal?.aborted) throw 'aborted';
      let timer: ReturnType<typeof setTimeout> | undefined;
      const outOfTime = new Promise<'timeout'>((resolve) => {
        timer = setTimeout(() => resolve('timeout'), timeLimitMs);
      });
      const aborted = new Promise<'aborted'>((resolve) => signal?.addEventListener('abort', () => resolve('aborted'), { once: true }));
      const outcome = await Promise.race([running.run({ text: current, step }).catch((reason: unknown) => ({ text: current, matches: 0, error: failureText(reason) })), outOfTime, aborted]);
      clearTimeout(timer);
      if (outcome === 'aborted') throw 'aborted';
      if (outcome === 'timeout') {
        endWorker();
        summary.push({ stepId: step.id, matches: 0, error: PATTERN_TOO_SLOW });
        continue;
      }
      current = outcome.text;
      summary.push(outcome.error === undefined ? { stepId: step.id, matches: outcome.matches } : { stepId: step.id, matches: 0, error: outcome.error });
    }
    return { result: current, steps: summary };
  } finally {
    signal?.removeEventListener('abort', endWorker);
    endWorker();
  }
}
