// For the clean-up runner's tests: a real thread (node's worker_threads)
// running the page's own `runCleanupStep`, so a runaway pattern really spins
// and the runner must end the thread, as it ends the page's Web Worker.

import path from 'node:path';
import { pathToFileURL } from 'node:url';
import { Worker } from 'node:worker_threads';
import type { CleanupStepRequest, CleanupStepWorker, StepOutcome } from '../editor';

const href = (relative: string) => JSON.stringify(pathToFileURL(path.join(import.meta.dirname, relative)).href);

// tsx's loader lets the thread import the TypeScript module as it stands.
const source = `import { register } from ${href('../node_modules/tsx/dist/esm/api/index.mjs')};
import { parentPort } from 'node:worker_threads';
register();
const { runCleanupStep } = await import(${href('../editor/tools/textCleanup.ts')});
parentPort.on('message', (request) => parentPort.postMessage(runCleanupStep(request.text, request.step)));
parentPort.postMessage('ready');`;

export interface NodeCleanupWorkers {
  spawn: () => CleanupStepWorker;
  /** How many threads were started, and how many of them the runner ended. */
  started: number;
  terminated: number;
}

export function nodeCleanupWorkers(): NodeCleanupWorkers {
  const counts: NodeCleanupWorkers = {
    started: 0,
    terminated: 0,
    spawn: () => {
      counts.started += 1;
      const thread = new Worker(new URL(`data:text/javascript,${encodeURIComponent(source)}`));
      const ready = new Promise<void>((resolve, reject) => {
        thread.once('message', () => resolve());
        thread.once('error', reject);
      });
      return {
        ready,
        run: (request: CleanupStepRequest) =>
          new Promise<StepOutcome>((resolve, reject) => {
            thread.once('message', resolve);
            thread.once('error', reject);
            thread.postMessage(request);
          }),
        terminate: () => {
          counts.terminated += 1;
          void thread.terminate();
        },
      };
    },
  };
  return counts;
}
