import { failureText } from '../core/failureText';

/** A failed sync step: "<step> — <failure's message>", with the failure kept as thrown. */
export class SyncStepError extends Error {
  readonly step: string;
  readonly original: unknown;

  constructor(step: string, original: unknown) {
    super(`${step} — ${failureText(original)}`);
    this.name = 'SyncStepError';
    this.step = step;
    this.original = original;
  }
}

/** Runs one step of a sync; its failure comes back as that step's `SyncStepError`. */
export async function runSyncStep<T>(step: string, action: () => Promise<T>): Promise<T> {
  try {
    return await action();
  } catch (failure) {
    throw new SyncStepError(step, failure);
  }
}
