import { beforeEach, describe, expect, it, vi } from 'vitest';
import { type FakeRecipeDesk, fakeRecipeDesk } from '../testing';
import { type ExecuteRecipeOptions, RecipeEngine, type StepProgressSnapshot } from './engine';
import type { Recipe } from './recipeGraph';
import {
  type EmitMetadata,
  KIV_EMIT_METADATA_KEY,
  type MetadataEvent,
  type MetadataEventContext,
  type MetadataSink,
  type RecipeStep,
  type StepExecutionResult,
  type StepMetadata,
  type StepOutput,
} from './stepContract';

// ---- Building blocks ----

const done = (data: unknown, metadata?: StepMetadata): StepOutput => ({ data, metadata, success: true, timestamp: new Date() });
const failedOutput = (error?: string): StepOutput => ({ data: null, success: false, error, timestamp: new Date() });

function step(id: string, fields: Partial<RecipeStep> = {}): RecipeStep {
  return {
    id,
    name: `Step ${id}`,
    inputType: 'AudioLocation',
    outputType: 'AudioLocation',
    ui: { label: id, colorClass: 'bg-test' },
    run: async (input) => done(input.data),
    ...fields,
  };
}

function recipe(steps: RecipeStep[], fields: Partial<Recipe> = {}): Recipe {
  return {
    id: 'r1',
    name: 'Test recipe',
    description: '',
    steps,
    inputType: 'AudioLocation',
    outputType: 'AudioLocation',
    costEstimate: 0,
    executionTimeout: 0,
    ...fields,
  };
}

function engineFor(r: Recipe, ...sinks: MetadataSink[]): RecipeEngine {
  const engine = new RecipeEngine();
  engine.registerRecipe(r);
  for (const sink of sinks) engine.registerMetadataSink(sink);
  return engine;
}

function deferred<T = void>() {
  let resolve!: (value: T) => void;
  const promise = new Promise<T>((res) => {
    resolve = res;
  });
  return { promise, resolve };
}

type SinkEntry = { event: MetadataEvent; context: MetadataEventContext };
function recordingSink(id = 'recording'): MetadataSink & { entries: SinkEntry[]; kinds: () => string[] } {
  const entries: SinkEntry[] = [];
  return {
    id,
    entries,
    kinds: () => entries.map((entry) => entry.event.kind),
    handle: async (event, context) => {
      entries.push({ event, context });
    },
  };
}

type ProgressCall = [string, number, number, StepProgressSnapshot];
function progressRecorder() {
  const calls: ProgressCall[] = [];
  return { calls, callback: (...args: ProgressCall) => void calls.push(args) };
}

const nextTimer = () => new Promise((resolve) => setTimeout(resolve, 0));

let desk: FakeRecipeDesk;

beforeEach(() => {
  desk = fakeRecipeDesk();
  for (const level of ['log', 'info', 'warn', 'error'] as const) vi.spyOn(console, level).mockImplementation(() => {});
});

// ---- Registration ----

describe('registering a recipe', () => {
  it.each<[string, RecipeStep[], string]>([
    ['no steps', [], "Recipe 'r1' has no steps"],
    ['a parent that names no step', [step('a'), step('b', { dependsOn: ['ghost'] })], "Recipe 'r1': step 'b' depends on unknown step 'ghost'"],
    [
      'a parent whose output the step cannot take',
      [step('a', { outputType: 'WordJsonArray' }), step('b')],
      "Recipe 'r1': step 'b' expects input 'AudioLocation' from 'a' but parent outputs 'WordJsonArray'",
    ],
    [
      'an unknown parent after a type fault: the unknown parent is reported first',
      [step('a', { outputType: 'WordJsonArray' }), step('b'), step('c', { dependsOn: ['ghost'] })],
      "Recipe 'r1': step 'c' depends on unknown step 'ghost'",
    ],
  ])('refuses %s', (_label, steps, message) => {
    const engine = new RecipeEngine();
    expect(() => engine.registerRecipe(recipe(steps))).toThrow(message);
    expect(engine.getRecipe('r1')).toBeUndefined();
  });

  it.each<[string, RecipeStep[]]>([
    ['an aggregating step', [step('a', { outputType: 'WordJsonArray' }), step('b', { inputType: 'WordJsonArrayArray' })]],
    ['a cycle (found only when run)', [step('A', { dependsOn: ['B'] }), step('B', { dependsOn: ['A'] })]],
  ])('accepts %s', (_label, steps) => {
    expect(() => new RecipeEngine().registerRecipe(recipe(steps))).not.toThrow();
  });

  it('lists recipes in order of first registration, a second registration replacing the first', () => {
    const engine = new RecipeEngine();
    engine.registerRecipe(recipe([step('a')], { id: 'one' }));
    engine.registerRecipe(recipe([step('a')], { id: 'two' }));
    const replacement = recipe([step('b')], { id: 'one', name: 'Replaced' });
    engine.registerRecipe(replacement);
    expect(engine.getRecipes().map((r) => [r.id, r.name])).toEqual([['one', 'Replaced'], ['two', 'Test recipe']]);
    expect(engine.getRecipe('one')).toBe(replacement);
  });

  it('throws only for an unknown recipe id', async () => {
    await expect(new RecipeEngine().executeRecipe('nope', null)).rejects.toThrow("Recipe 'nope' not found");
  });
});

// ---- Waves and inputs ----

describe('running steps', () => {
  it('runs steps without dependsOn one after the other, each fed by the one before', async () => {
    const seen: unknown[] = [];
    const r = recipe([
      step('first', { run: async (input) => (seen.push(input.data), done({ from: 'first' })) }),
      step('second', { run: async (input) => (seen.push(input.data), done({ from: 'second' })) }),
    ]);
    const result = await engineFor(r).executeRecipe('r1', { initial: true });
    expect(seen).toEqual([{ initial: true }, { from: 'first' }]);
    expect(result).toMatchObject({ success: true, data: { from: 'second' } });
  });

  // A root, then six children of the root that are all ready at once.
  it.each<[string, number | undefined, string[][]]>([
    ['no maxConcurrency', undefined, [['root'], ['c1', 'c2', 'c3', 'c4'], ['c5', 'c6']]],
    ['maxConcurrency 1', 1, [['root'], ['c1'], ['c2'], ['c3'], ['c4'], ['c5'], ['c6']]],
    ['maxConcurrency 0', 0, [['root'], ['c1'], ['c2'], ['c3'], ['c4'], ['c5'], ['c6']]],
    ['maxConcurrency 5', 5, [['root'], ['c1', 'c2', 'c3', 'c4', 'c5'], ['c6']]],
  ])('with %s, runs six ready steps in waves', async (_label, maxConcurrency, waves) => {
    let running = 0;
    let mostAtOnce = 0;
    const child = (id: string) =>
      step(id, {
        dependsOn: ['root'],
        run: async (input) => {
          running += 1;
          mostAtOnce = Math.max(mostAtOnce, running);
          await nextTimer();
          running -= 1;
          return done(input.data);
        },
      });
    const r = recipe([step('root'), ...['c1', 'c2', 'c3', 'c4', 'c5', 'c6'].map(child)], { maxConcurrency });
    const progress = progressRecorder();
    const result = await engineFor(r).executeRecipe('r1', 'audio', { progressCallback: progress.callback });

    expect(result.success).toBe(true);
    const starts = progress.calls.filter(([id]) => id !== 'COMPLETED');
    const seenWaves = [...new Set(starts.map(([, , , snapshot]) => JSON.stringify(snapshot.running)))].map((w) => JSON.parse(w));
    expect(seenWaves).toEqual(waves);
    expect(starts.map(([id]) => id)).toEqual(waves.flat());
    expect(mostAtOnce).toBe(Math.max(...waves.slice(1).map((wave) => wave.length)));
  });

  it('gives a wave the ids completed before it, once for the whole wave', async () => {
    const progress = progressRecorder();
    const r = recipe([step('root'), step('x', { dependsOn: ['root'] }), step('y', { dependsOn: ['root'] })]);
    await engineFor(r).executeRecipe('r1', 'audio', { progressCallback: progress.callback });
    const [, x, y] = progress.calls;
    expect(x).toEqual(['x', 1, 3, { running: ['x', 'y'], completed: ['root'], failed: [] }]);
    expect(y[3]).toBe(x[3]);
  });

  it('hands an aggregating step its parents’ outputs in parent-list order, whatever order they finish in', async () => {
    const finishLast = deferred();
    const words = (id: string) => [{ start: 0, end: 1, word: id }];
    const parent = (id: string, wait?: Promise<void>) =>
      step(id, { dependsOn: ['root'], outputType: 'WordJsonArray', run: async () => (await wait, done(words(id))) });
    let received: unknown;
    const r = recipe([
      step('root'),
      parent('p1', finishLast.promise),
      parent('p2'),
      parent('p3'),
      step('merge', {
        dependsOn: ['p3', 'p1', 'p2'],
        inputType: 'WordJsonArrayArray',
        outputType: 'WordJsonArray',
        run: async (input) => ((received = input.data), done([])),
      }),
    ]);
    const run = engineFor(r).executeRecipe('r1', 'audio');
    await nextTimer();
    finishLast.resolve();
    expect((await run).success).toBe(true);
    expect(received).toEqual([words('p3'), words('p1'), words('p2')]);
  });

  it.each<[string, RecipeStep[], string | null]>([
    [
      'two parents with different data',
      [step('root'), step('a', { dependsOn: ['root'], run: async () => done({ filePath: '/a.mp3' }) }),
        step('b', { dependsOn: ['root'], run: async () => done({ filePath: '/b.mp3' }) }), step('child', { dependsOn: ['a', 'b'] })],
      "Recipe 'r1': step 'child' has multiple parents with mismatched outputs",
    ],
    [
      'two parents with equal JSON in different objects',
      [step('root'), step('a', { dependsOn: ['root'], run: async () => done({ filePath: '/a.mp3' }) }),
        step('b', { dependsOn: ['root'], run: async () => done({ filePath: '/a.mp3' }) }), step('child', { dependsOn: ['a', 'b'] })],
      null,
    ],
    [
      'an aggregation over parents of mixed output types',
      [step('root'), step('a', { dependsOn: ['root'], outputType: 'WordJsonArray' }),
        step('b', { dependsOn: ['root'], outputType: 'WordJsonArrayArray' }),
        step('child', { dependsOn: ['a', 'b'], inputType: 'WordJsonArrayArray' })],
      "Recipe 'r1': step 'child' aggregates mixed parent output types",
    ],
  ])('resolving the input from %s', async (_label, steps, error) => {
    const sink = recordingSink();
    const progress = progressRecorder();
    const result = await engineFor(recipe(steps), sink).executeRecipe('r1', 'audio', { progressCallback: progress.callback });
    if (error === null) {
      expect(result.success).toBe(true);
      return;
    }
    expect(result).toMatchObject({ success: false, error });
    // The run fails at once: nothing is timed, recorded or reported as an error for the step.
    expect(result.stepResults.map((r) => r.stepId)).toEqual(['root', 'a', 'b']);
    expect(sink.entries.filter((e) => e.context.stepId === 'child')).toEqual([]);
    expect(progress.calls.map(([id]) => id)).not.toContain('ERROR');
  });

  it('fails a cycle at run time with the remaining steps', async () => {
    const r = recipe([step('A', { dependsOn: ['B'] }), step('B', { dependsOn: ['A'] })]);
    const result = await engineFor(r).executeRecipe('r1', 'audio');
    expect(result).toMatchObject({ success: false, error: "Recipe 'r1': dependency deadlock (remaining: A, B)", stepResults: [] });
  });
});

// ---- Success ----

describe('a successful run', () => {
  it('reports each step as it starts, then COMPLETED at the last index, with results in recipe order', async () => {
    const slow = deferred();
    const progress = progressRecorder();
    const r = recipe([
      step('root'),
      step('late', { dependsOn: ['root'], run: async (input) => (await slow.promise, done(input.data)) }),
      step('early', { dependsOn: ['root'] }),
      step('last', { dependsOn: ['late', 'early'] }),
    ]);
    const run = engineFor(r).executeRecipe('r1', 'audio', { progressCallback: progress.callback });
    await nextTimer();
    slow.resolve();
    const result = await run;

    expect(progress.calls.map(([id, index, total]) => [id, index, total])).toEqual([
      ['root', 0, 4], ['late', 1, 4], ['early', 2, 4], ['last', 3, 4], ['COMPLETED', 3, 4],
    ]);
    expect(progress.calls.at(-1)![3]).toEqual({ running: [], completed: ['root', 'early', 'late', 'last'], failed: [] });
    expect(result.stepResults.map((s) => s.stepId)).toEqual(['root', 'late', 'early', 'last']);
    expect(result.stepResults[1]).toMatchObject({ stepName: 'Step late', success: true, inputType: 'AudioLocation', outputType: 'AudioLocation' });
  });

  it('merges each step’s metadata into the run metadata for later steps, without the emit key', async () => {
    const inputs: StepMetadata[] = [];
    const r = recipe([
      step('a', { run: async (input) => (inputs.push(input.metadata!), done('x', { ...input.metadata, language: 'en', speakers: 2 })) }),
      step('b', { run: async (input) => (inputs.push(input.metadata!), done('y', { speakers: 3 })) }),
      step('c', { run: async (input) => (inputs.push(input.metadata!), done('z')) }),
    ]);
    const result = await engineFor(r).executeRecipe('r1', 'audio', { metadata: { transcriptId: 't1' } });

    expect(result.success).toBe(true);
    const withoutEmit = inputs.map(({ [KIV_EMIT_METADATA_KEY]: emit, ...rest }) => [typeof emit, rest]);
    expect(withoutEmit).toEqual([
      ['function', { transcriptId: 't1' }],
      ['function', { transcriptId: 't1', language: 'en', speakers: 2 }],
      ['function', { transcriptId: 't1', language: 'en', speakers: 3 }],
    ]);
    // Each step gets an emit function of its own, not one merged from an earlier step.
    expect(inputs[1][KIV_EMIT_METADATA_KEY]).not.toBe(inputs[0][KIV_EMIT_METADATA_KEY]);
  });

  it('hands emitted events to every sink in order without waiting, a failing sink skipped', async () => {
    const heldSink = deferred();
    const order: string[] = [];
    const slowSink: MetadataSink = { id: 'slow', handle: async (event) => (await heldSink.promise, void order.push(`slow:${event.kind}`)) };
    const failing: MetadataSink = { id: 'failing', handle: async () => Promise.reject(new Error('disk full')) };
    const last = recordingSink('last');
    let returnedBeforeSinks = false;
    const r = recipe([
      step('a', {
        run: async (input) => {
          (input.metadata![KIV_EMIT_METADATA_KEY] as EmitMetadata)({ kind: 'audio.duration', value: 12 });
          returnedBeforeSinks = last.entries.length === 0;
          return done('x');
        },
      }),
    ]);
    const engine = engineFor(r, slowSink, failing, last);
    const run = engine.executeRecipe('r1', 'audio', { executionId: 't9' });
    await nextTimer();
    // The emitted event waits on the first sink; the run's own timing event waits behind it too.
    expect(returnedBeforeSinks).toBe(true);
    heldSink.resolve();
    expect((await run).success).toBe(true);
    expect(order).toEqual(['slow:audio.duration', 'slow:timing.step']);
    expect(last.entries).toEqual([
      { event: { kind: 'audio.duration', value: 12 }, context: { transcriptId: 't9', stepId: 'a', executionId: 't9' } },
      expect.objectContaining({ event: expect.objectContaining({ kind: 'timing.step' }) }),
    ]);
  });

  it('hands a step’s events to the sinks one after another, each once the one before is handled', async () => {
    const firstHeld = deferred();
    const order: string[] = [];
    const sink: MetadataSink = {
      id: 'ordered',
      handle: async (event) => {
        order.push(`start:${String(event.value)}`);
        if (event.value === 1) await firstHeld.promise;
        order.push(`end:${String(event.value)}`);
      },
    };
    const r = recipe([
      step('a', {
        run: async (input) => {
          const emit = input.metadata![KIV_EMIT_METADATA_KEY] as EmitMetadata;
          emit({ kind: 'transcript.chunkProgress', value: 1 });
          emit({ kind: 'transcript.chunkProgress', value: 2 });
          return done('x');
        },
      }),
    ]);
    const run = engineFor(r, sink).executeRecipe('r1', 'audio', { executionId: 't9' });
    await nextTimer();
    expect(order).toEqual(['start:1']);
    firstHeld.resolve();
    expect((await run).success).toBe(true);
    expect(order.slice(0, 4)).toEqual(['start:1', 'end:1', 'start:2', 'end:2']);
  });

  it('times every step with one "timing.step" event', async () => {
    vi.useFakeTimers({ now: new Date('2026-03-02T09:00:00Z') });
    try {
      const sink = recordingSink();
      const r = recipe([step('a', { run: async () => (await new Promise((res) => setTimeout(res, 250)), done('x')) })]);
      const run = engineFor(r, sink).executeRecipe('r1', 'audio');
      await vi.advanceTimersByTimeAsync(250);
      const result = await run;
      const start = Date.parse('2026-03-02T09:00:00Z');
      expect(sink.entries.map((e) => e.event)).toEqual([
        { kind: 'timing.step', value: { stepId: 'a', queuedAt: start, startedAt: start, endedAt: start + 250, durationMs: 250, success: true } },
      ]);
      expect(result.stepResults[0].executionTime).toBe(250);
    } finally {
      vi.useRealTimers();
    }
  });

  it('awaits onStepOutput before the step counts as done, and ignores its failure and that of the other callbacks', async () => {
    const held = deferred();
    const started: string[] = [];
    const r = recipe([step('a', { run: async () => (started.push('a'), done('x')) }), step('b', { run: async () => (started.push('b'), done('y')) })]);
    const outputs: Array<[string, unknown]> = [];
    const run = engineFor(r).executeRecipe('r1', 'audio', {
      onStepOutput: async (id, output) => {
        outputs.push([id, output.data]);
        if (id === 'a') await held.promise;
        throw new Error('cannot store');
      },
      progressCallback: () => {
        throw new Error('progress broke');
      },
      stepResultCallback: () => new Promise(() => {}),
    });
    await nextTimer();
    expect(started).toEqual(['a']);
    held.resolve();
    const result = await run;
    expect(result.success).toBe(true);
    expect(outputs).toEqual([['a', 'x'], ['b', 'y']]);
  });

  it('still succeeds when onRecipeComplete fails, logging a warning', async () => {
    const complete = vi.fn().mockRejectedValue(new Error('hook broke'));
    const result = await engineFor(recipe([step('a')])).executeRecipe('r1', 'audio', { executionId: 'e1', onRecipeComplete: complete });
    expect(result.success).toBe(true);
    expect(complete).toHaveBeenCalledWith({ data: 'audio', executionId: 'e1', recipeId: 'r1', stepResults: result.stepResults });
    expect(result.logs.find((l) => l.level === 'warn')).toMatchObject({
      message: 'Post-recipe hook failed (recipe still succeeded)',
      data: { error: 'hook broke' },
    });
  });

  it('writes each log line with the engine tag, the step name, the time and an en dash', async () => {
    vi.useFakeTimers({ now: new Date('2026-03-02T09:00:00Z') });
    try {
      const logger = vi.fn();
      const engine = new RecipeEngine({ logger });
      engine.registerRecipe(recipe([step('a', { name: 'Split channels' })], { name: 'Standard' }));
      await engine.executeRecipe('r1', 'audio', { executionId: 'e1' });
      expect(console.log).toHaveBeenCalledWith('[RecipeEngine] [Split channels] 2026-03-02T09:00:00.000Z – Starting recipe execution: Standard', {
        recipeId: 'r1',
        executionId: 'e1',
      });
      expect(console.log).toHaveBeenCalledWith('[RecipeEngine] [Split channels] 2026-03-02T09:00:00.000Z – Executing step: Split channels', {
        stepId: 'a',
        stepName: 'Split channels',
      });
      expect(logger.mock.calls.map(([entry]) => entry.message)).toEqual([
        'Starting recipe execution: Standard',
        'Executing step: Split channels',
        'Step completed successfully: Split channels',
        'Recipe execution completed successfully',
      ]);
    } finally {
      vi.useRealTimers();
    }
  });

  it('makes an execution id when none is given', async () => {
    const result = await engineFor(recipe([step('a')])).executeRecipe('r1', 'audio', { executionId: '' });
    expect(result.executionId).toMatch(/^exec_\d+_[0-9a-z]{1,9}$/);
  });
});

// ---- Failure ----

describe('a failing step', () => {
  it.each<[string, RecipeStep['run'], string]>([
    ['an output with an error', async () => failedOutput('No speech found'), 'No speech found'],
    ['an output failing without an error', async () => failedOutput(), 'Step Step b failed'],
    ['a thrown error', async () => Promise.reject(new Error('ffmpeg exited with 1')), 'ffmpeg exited with 1'],
    ['a thrown text', async () => Promise.reject('Failed to read file: gone'), 'Failed to read file: gone'],
    ['a run that throws before it returns a promise', () => {
      throw new Error('bad config');
    }, 'bad config'],
  ])('fails the run on %s', async (_label, run, error) => {
    const sink = recordingSink();
    const progress = progressRecorder();
    const results: StepExecutionResult[][] = [];
    const r = recipe([step('a'), step('b', { run }), step('c')]);
    const result = await engineFor(r, sink).executeRecipe('r1', 'audio', {
      progressCallback: progress.callback,
      stepResultCallback: (list) => void results.push(list),
    });

    expect(result).toMatchObject({ success: false, error });
    expect(sink.entries.filter((e) => e.context.stepId === 'b').map((e) => e.event)).toEqual([
      { kind: 'timing.step', value: expect.objectContaining({ stepId: 'b', success: false }) },
    ]);
    expect(result.stepResults).toEqual([
      expect.objectContaining({ stepId: 'a', success: true }),
      { stepId: 'b', stepName: 'Step b', success: false, executionTime: expect.any(Number), inputType: 'AudioLocation', outputType: 'AudioLocation', error },
    ]);
    expect(results.at(-1)).toEqual(result.stepResults);
    expect(progress.calls.at(-1)).toEqual(['ERROR', 1, 3, { running: [], completed: ['a'], failed: ['b'] }]);
    expect(progress.calls.map(([id]) => id)).not.toContain('c');
    expect(result.logs.filter((l) => l.level === 'error').map((l) => l.message)).toEqual(['Step failed: Step b', 'Recipe execution failed']);
  });

  it('ends the wave at its first failure, and the wave’s later steps still reach the callbacks and sinks', async () => {
    const slow = deferred();
    const sink = recordingSink();
    const results: StepExecutionResult[][] = [];
    const lateOutput = deferred<[string, unknown]>();
    const r = recipe([
      step('root'),
      step('slow', { dependsOn: ['root'], run: async () => (await slow.promise, done('late words')) }),
      step('broken', { dependsOn: ['root'], run: async () => failedOutput('upload refused') }),
      step('after', { dependsOn: ['slow', 'broken'] }),
    ]);
    const result = await engineFor(r, sink).executeRecipe('r1', 'audio', {
      stepResultCallback: (list) => void results.push(list),
      onStepOutput: (id, output) => {
        if (id === 'slow') lateOutput.resolve([id, output.data]);
      },
    });

    expect(result).toMatchObject({ success: false, error: 'upload refused' });
    expect(result.stepResults.map((s) => [s.stepId, s.success])).toEqual([['root', true], ['broken', false]]);

    slow.resolve();
    expect(await lateOutput.promise).toEqual(['slow', 'late words']);
    expect(results.at(-1)!.map((s) => [s.stepId, s.success])).toEqual([['root', true], ['broken', false], ['slow', true]]);
    expect(sink.entries.filter((e) => e.context.stepId === 'slow').map((e) => e.event.kind)).toEqual(['timing.step']);
    // What the run returned stays as it was returned.
    expect(result.stepResults).toHaveLength(2);
  });
});

// ---- Usage rows ----

describe('usage rows of a step', () => {
  const predictionRow = (key: string, predictionId: string | null, extra: object = {}) => ({
    idempotencyKey: key,
    kind: 'ASR',
    provider: 'replicate',
    transcriptId: 't1',
    metadata: predictionId ? { replicate: { predictionId } } : {},
    ...extra,
  });
  const usageStep = (rows: unknown) => step('asr', { run: async () => done('words', { aiUsage: rows }) });

  it('are neither dispatched nor priced without the cost lookup', async () => {
    const sink = recordingSink();
    const result = await engineFor(recipe([usageStep([predictionRow('k1', 'p1')])]), sink).executeRecipe('r1', 'audio');
    expect(result.success).toBe(true);
    expect(sink.kinds()).toEqual(['timing.step']);
    expect(desk.calls('get_replicate_prediction')).toEqual([]);
    expect(desk.traceLog).toEqual([]);
  });

  it('are priced, then dispatched one "usage.aiEvent" per billable row, and priced again in the final pass', async () => {
    const sink = recordingSink();
    const fetch = vi.fn(async (id: string) => ({ usage: { total_cost: id === 'p1' ? 0.02 : 0.03 }, metrics: null, requestId: null }));
    const rows = [predictionRow('k1', 'p1'), predictionRow('k2', null), predictionRow('k3', null, { externalRequestId: 'req-3' })];
    const options: ExecuteRecipeOptions = { executionId: 't1', fetchReplicatePredictionForCost: fetch };
    const result = await engineFor(recipe([usageStep(rows)]), sink).executeRecipe('r1', 'audio', options);

    expect(result.success).toBe(true);
    const usageEvents = sink.entries.filter((e) => e.event.kind === 'usage.aiEvent').map((e) => e.event.value as Record<string, unknown>);
    expect(usageEvents.map((row) => [row.idempotencyKey, row.costUsd])).toEqual([['k1', 0.02], ['k3', undefined]]);
    // Once for the step, once in the final pass.
    expect(fetch.mock.calls).toEqual([['p1'], ['p1']]);
    expect((result.stepResults[0].metadata!.aiUsage as Array<{ costUsd?: number }>)[0].costUsd).toBe(0.02);
    expect(desk.traceLog.map((entry) => entry.line)).toContain(
      '[kiv:usage] usage_dispatch transcript=t1 step=asr — step completed — 3 aiUsage row(s), 2 billable for usage.aiEvent ' +
        '{"stepName":"Step asr","costs":[{"costUsd":0.02,"idempotencyKey":"k1"},{"idempotencyKey":"k2"},{"idempotencyKey":"k3"}]}',
    );
  });

  it.each<[string, RecipeStep[], boolean]>([
    ['a successful run', [usageStep([predictionRow('k1', 'p1')])], true],
    ['a failed run', [usageStep([predictionRow('k1', 'p1')]), step('broken', { run: async () => failedOutput('no words') })], false],
  ])('are polled 5 times 900 ms apart after the step and 8 times 1200 ms apart at the end of %s', async (_label, steps, success) => {
    vi.useFakeTimers({ now: new Date('2026-03-02T09:00:00Z') });
    try {
      const start = Date.now();
      const askedAt: number[] = [];
      const fetch = async () => (askedAt.push(Date.now() - start), null);
      const run = engineFor(recipe(steps)).executeRecipe('r1', 'audio', { fetchReplicatePredictionForCost: fetch });
      await vi.runAllTimersAsync();
      expect((await run).success).toBe(success);
      const stepPass = [0, 900, 1800, 2700, 3600];
      expect(askedAt).toEqual([...stepPass, ...[0, 1200, 2400, 3600, 4800, 6000, 7200, 8400].map((t) => t + 3600)]);
    } finally {
      vi.useRealTimers();
    }
  });

  it('traces rows of which none is billable', async () => {
    const fetch = vi.fn(async () => null);
    const result = await engineFor(recipe([usageStep({ idempotencyKey: 'k1', kind: 'OTHER', provider: 'local' })])).executeRecipe('r1', 'audio', {
      executionId: 't1',
      fetchReplicatePredictionForCost: fetch,
    });
    expect(result.success).toBe(true);
    expect(desk.traceLog.map((entry) => entry.line)).toContain(
      '[kiv:usage] usage_dispatch transcript=t1 step=asr — aiUsage rows present but none passed shouldDispatchUsageAiEvent {"stepName":"Step asr"}',
    );
    expect(fetch).not.toHaveBeenCalled();
  });
});
