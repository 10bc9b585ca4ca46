import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { fakeRecipeDesk } from '../testing';
import { desktopUsageTraceSink, formatUsageTraceLine, setUsageTraceSink, usageTraceLog } from './usageTrace';

beforeEach(() => {
  vi.spyOn(console, 'info').mockImplementation(() => {});
  vi.spyOn(console, 'warn').mockImplementation(() => {});
});
afterEach(() => setUsageTraceSink(desktopUsageTraceSink));

describe('a usage trace line', () => {
  const circular: Record<string, unknown> = { a: 1 };
  circular.self = circular;
  const long = { text: 'x'.repeat(1500) };
  const longJson = JSON.stringify(long);
  const exact = { t: 'y'.repeat(1200 - '{"t":""}'.length) };

  it.each<[string, Parameters<typeof formatUsageTraceLine>, string]>([
    ['without context and data', ['parse_cost', 'usage payload is not an object'], '[kiv:usage] parse_cost — usage payload is not an object'],
    ['with an empty data object', ['parse_cost', 'm', {}], '[kiv:usage] parse_cost — m'],
    ['with all three ids and data', ['enrich_metadata', 'polling', { predictionId: 'p1' }, { transcriptId: 't1', stepId: 'asr', predictionId: 'p1' }],
      '[kiv:usage] enrich_metadata transcript=t1 step=asr prediction=p1 — polling {"predictionId":"p1"}'],
    ['with some ids', ['usage_dispatch', 'm', undefined, { transcriptId: 't1', stepId: null, predictionId: 'p2' }], '[kiv:usage] usage_dispatch transcript=t1 prediction=p2 — m'],
    ['with data of exactly the limit', ['s', 'm', exact], `[kiv:usage] s — m ${JSON.stringify(exact)}`],
    ['with data over the limit', ['s', 'm', long], `[kiv:usage] s — m ${longJson.slice(0, 1200)}… (${longJson.length} chars)`],
    ['with data that is no JSON', ['s', 'm', circular], '[kiv:usage] s — m [object Object]'],
  ])('%s', (_label, args, line) => {
    expect(formatUsageTraceLine(...args)).toBe(line);
  });

  it('goes to the console and to the sink with its context; a failing sink is ignored', async () => {
    const seen: unknown[] = [];
    setUsageTraceSink((line, context) => void seen.push([line, context]));
    usageTraceLog('ledger_sink', 'writing', { n: 1 }, { transcriptId: 't1' });
    expect(console.info).toHaveBeenCalledWith('[kiv:usage] ledger_sink transcript=t1 — writing {"n":1}');
    expect(seen).toEqual([['[kiv:usage] ledger_sink transcript=t1 — writing {"n":1}', { transcriptId: 't1' }]]);

    setUsageTraceSink(() => {
      throw new Error('sink broke');
    });
    expect(() => usageTraceLog('s', 'm')).not.toThrow();
    setUsageTraceSink(() => Promise.reject(new Error('sink broke later')));
    expect(() => usageTraceLog('s', 'm')).not.toThrow();
  });
});

describe('the desktop trace sink', () => {
  it('appends each line to the trace file, for the transcript when the context names one', async () => {
    const desk = fakeRecipeDesk();
    await desktopUsageTraceSink('[kiv:usage] a — b', { transcriptId: 't1' });
    await desktopUsageTraceSink('[kiv:usage] c — d', {});
    expect(desk.calls('append_usage_trace_log')).toEqual([
      { line: '[kiv:usage] a — b', transcriptId: 't1' },
      { line: '[kiv:usage] c — d', transcriptId: null },
    ]);
  });

  it('warns when the append fails and never rejects', async () => {
    fakeRecipeDesk().fail('append_usage_trace_log', 'Failed to open usage trace file');
    await expect(desktopUsageTraceSink('[kiv:usage] a — b', {})).resolves.toBeUndefined();
    expect(console.warn).toHaveBeenCalledWith('[kiv:usage] append_usage_trace_log failed', 'Failed to open usage trace file');
  });
});
