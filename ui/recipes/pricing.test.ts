import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { REPLICATE_L40S_USD_PER_SEC, replicateCostFromPrediction, replicatePredictTimeSeconds, replicateUsageCostUsd } from './pricing';
import { desktopUsageTraceSink, setUsageTraceSink } from './usageTrace';

let traced: string[];
beforeEach(() => {
  traced = [];
  setUsageTraceSink((line) => void traced.push(line));
  vi.spyOn(console, 'info').mockImplementation(() => {});
});
afterEach(() => setUsageTraceSink(desktopUsageTraceSink));

const context = { predictionId: 'p1', transcriptId: 't1' };

describe('replicateCostFromPrediction', () => {
  it.each<[string, Parameters<typeof replicateCostFromPrediction>[0], number | null, string | null]>([
    ['the reported cost', { usage: { total_cost: 0.0123 }, metrics: { predict_time: 100 } }, 0.0123, null],
    ['the reported cost under "cost"', { usage: { cost: 0.004 } }, 0.004, null],
    ['the reported cost under billing', { usage: { total_cost: 'n/a', billing: { total_cost: 0.007 } } }, 0.007, null],
    ['inference time on a WhisperX model', { metrics: { predict_time: 100 }, model: 'victor-upmeet/WhisperX' }, 0.0975,
      'estimated costUsd from metrics.predict_time {"predictSec":100,"ratePerSec":0.000975,"costUsd":0.09'],
    ['inference time without a model', { metrics: { total_time: 10 } }, 10 * REPLICATE_L40S_USD_PER_SEC, 'estimated costUsd from metrics.predict_time'],
    ['inference time on an "a40-large" model', { metrics: { predictTime: 2 }, model: 'acme/A40-LARGE-asr' }, 2 * REPLICATE_L40S_USD_PER_SEC, 'from metrics.predict_time'],
    ['a zero reported cost, then inference time', { usage: { total_cost: 0 }, metrics: { predict_time: 4 } }, 4 * REPLICATE_L40S_USD_PER_SEC, 'from metrics.predict_time'],
    ['inference time on a language model without audio seconds', { metrics: { predict_time: 100 }, model: 'meta/llama-3-70b' }, null, null],
    ['billed audio at the default rate', { audioSecondsBilled: 90 }, 0.015,
      'estimated costUsd from audio duration {"audioSecondsBilled":90,"costPerMinute":0.01,"costUsd":0.015}'],
    ['billed audio at a given rate, the language model having no time rate', { audioSecondsBilled: 120, costPerAudioMinute: 0.05, metrics: { predict_time: 3 }, model: 'meta/llama' }, 0.1,
      'from audio duration'],
    ['billed audio at a zero rate', { audioSecondsBilled: 120, costPerAudioMinute: 0 }, null, null],
  ])('prices %s', (_label, input, price, trace) => {
    const cost = replicateCostFromPrediction(input, context);
    if (price === null) expect(cost).toBeNull();
    else expect(cost).toBeCloseTo(price, 12);
    if (trace !== null) expect(traced.some((line) => line.startsWith('[kiv:usage] parse_cost transcript=t1 prediction=p1 — ') && line.includes(trace))).toBe(true);
  });

  it('traces a prediction that nothing prices when it has no usage', () => {
    expect(replicateCostFromPrediction({ usage: null, metrics: { predict_time: -1 } }, context)).toBeNull();
    expect(traced).toEqual([
      '[kiv:usage] parse_cost transcript=t1 prediction=p1 — Replicate usage null — could not estimate cost (no predict_time or audio duration) ' +
        '{"predictSec":null,"usageSummary":{"shape":"object","raw":null}}',
    ]);
  });

  it('traces nothing without a prediction id', () => {
    expect(replicateCostFromPrediction({ usage: 'free' }, {})).toBeNull();
    expect(replicateCostFromPrediction({ usage: { units: 3 } }, {})).toBeNull();
    expect(traced).toEqual([]);
  });
});

describe('the parts of a price', () => {
  it.each<[unknown, number | null]>([
    [{ predict_time: 1.5, total_time: 9 }, 1.5],
    [{ predict_time: -1, predictTime: 2 }, 2],
    [{ predict_time: '3', total_time: 4 }, 4],
    [{ totalTime: 0 }, 0],
    [{}, null],
    ['metrics', null],
  ])('inference seconds of %j: %j', (metrics, seconds) => {
    expect(replicatePredictTimeSeconds(metrics)).toBe(seconds);
  });

  it.each<[string, unknown, number | null, string[]]>([
    ['no usage', undefined, null, []],
    ['a total cost', { total_cost: 0.5, cost: 0.1 }, 0.5, []],
    ['a usage that is no object', 'free', null, ['[kiv:usage] parse_cost transcript=t1 prediction=p1 — usage payload is not an object {"usageType":"string"}']],
    ['a usage without a cost field', { units: 3 }, null,
      ['[kiv:usage] parse_cost transcript=t1 prediction=p1 — no parseable USD field on Replicate usage {"usageSummary":{"keys":["units"]}}']],
  ])('the reported cost of %s', (_label, usage, cost, lines) => {
    expect(replicateUsageCostUsd(usage, context)).toBe(cost);
    expect(traced).toEqual(lines);
  });
});
