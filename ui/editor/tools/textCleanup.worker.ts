// The clean-up worker: one step over one text per message, answered with the
// outcome. The page ends the worker when a step runs past its time limit.

import { CLEANUP_WORKER_READY, type CleanupStepRequest } from './cleanupRunner';
import { runCleanupStep } from './textCleanup';

self.onmessage = (event: MessageEvent<CleanupStepRequest>) => {
  self.postMessage(runCleanupStep(event.data.text, event.data.step));
};

self.postMessage(CLEANUP_WORKER_READY);
