import { render, screen, within } from '@testing-library/react';
import { describe, expect, it } from 'vitest';
import { TimingRunPanel } from './TimingRunPanel';
import type { TelemetryRecord } from './runTelemetry';

const provenance = (fields: Record<string, unknown>) => ({
  kind: 'recipe.provenance',
  value: {
    startedAt: '2026-03-02T09:00:00.000Z',
    requestedRecipeId: 'default-transcription',
    executedRecipeId: 'standard-transcription',
    executedRecipeName: 'Standard Transcription Pipeline',
    customRecipe: false,
    sourceFiles: [{ path: '/media/Hearing 1.trm', fileName: 'Hearing 1.trm', format: 'trm' }],
    trmFileCount: 1,
    totalSourceFiles: 1,
    joinHint: null,
    ...fields,
  },
});

const step = (fields: Record<string, unknown>) => ({ stepId: 's', stepName: 'Step', success: true, executionTime: 0, ...fields });

function show(record: TelemetryRecord) {
  render(<TimingRunPanel transcript={record} />);
  const tiles = Object.fromEntries(screen.getAllByTestId('telemetry-tile').map((tile) => [tile.firstChild?.textContent, tile.lastChild?.textContent]));
  return { tiles, section: (name: string) => screen.queryByRole('region', { name }) };
}

describe('the run telemetry panel', () => {
  it('shows an empty record as empty sections', () => {
    const { tiles, section } = show({ duration: null, stepResults: null });
    expect(tiles).toEqual({ Audio: '—', 'AI total': '—', 'Step wall': '0.0s', 'Telemetry rows': '0' });
    expect(section('Import / recipe run')).toBeNull();
    expect(screen.getByText('No usage events yet.')).toBeInTheDocument();
    expect(screen.getByText('No step results.')).toBeInTheDocument();
    expect(section('Timing stream (jobs / milestones)')).toHaveTextContent('No timingEventsJson rows yet.');
  });

  it('shows the later of two provenance events and passes over one without a TRM count', () => {
    const sources = Array.from({ length: 14 }, (_, i) => ({ path: `/media/part-${i}.trm`, fileName: i === 0 ? '' : `part-${i}.trm`, format: 'trm' }));
    const later = provenance({ executedRecipeId: 'adhoc-1', executedRecipeName: 'Ad-hoc recipe', requestedRecipeId: 'saved:r1', customRecipe: true, sourceFiles: sources, totalSourceFiles: 14, trmFileCount: 14, joinHint: 'Files were joined.' });
    const withoutCount = provenance({ executedRecipeName: 'Not shown', trmFileCount: undefined });
    const { section } = show({ timingEventsJson: JSON.stringify([provenance({ executedRecipeName: 'Earlier' }), later, withoutCount]) });
    const box = section('Import / recipe run')!;
    expect(box).toHaveTextContent('Pipeline: Ad-hoc recipe (adhoc-1)custom');
    expect(box).toHaveTextContent('Requested recipe id: saved:r1');
    expect(box).toHaveTextContent(`Sources: 14 file(s), 14 .trm — ${new Date('2026-03-02T09:00:00.000Z').toLocaleString()}`);
    const shown = within(box).getAllByRole('listitem');
    expect(shown.map((item) => item.textContent)).toEqual(['/media/part-0.trm', ...sources.slice(1, 12).map((s) => s.fileName)]);
    expect(shown[1]).toHaveAttribute('title', '/media/part-1.trm');
    expect(box).toHaveTextContent('…and 2 more');
    expect(box).toHaveTextContent('Files were joined.');

    // The same run, requested and executed by one id, names no request.
    render(<TimingRunPanel transcript={{ timing_events_json: JSON.stringify([provenance({ requestedRecipeId: 'standard-transcription' })]) }} />);
    expect(screen.getAllByRole('region', { name: 'Import / recipe run' })[1]).not.toHaveTextContent('Requested recipe id');
  });

  it('streams the last 40 of 50 timing events, oldest first, and counts all 50', () => {
    const events = Array.from({ length: 50 }, (_, i) => ({ key: `event-${i}`, payload: i }));
    const { tiles } = show({ timingEventsJson: JSON.stringify(events) });
    expect(tiles['Telemetry rows']).toBe('50');
    const lines = screen.getByTestId('timing-stream').textContent!.split('\n');
    expect(lines).toHaveLength(40);
    expect(lines[0]).toBe(JSON.stringify(events[10]));
    expect(lines[39]).toBe(JSON.stringify(events[49]));
  });

  it('draws step bars relative to the longest step and sums the step wall', () => {
    const { tiles } = show({
      duration: 61.6,
      stepResults: JSON.stringify([step({ stepName: 'Split', executionTime: 2000 }), step({ stepName: '', stepId: 'save-transcript', executionTime: 500, success: false })]),
    });
    expect(tiles).toMatchObject({ Audio: '62s', 'Step wall': '2.5s' });
    const rows = screen.getAllByTestId('step-bar-row');
    expect(rows.map((row) => row.textContent)).toEqual(['Split2.00s', 'save-transcript0.50s']);
    const bars = screen.getAllByTestId('step-bar');
    expect(bars.map((bar) => bar.style.width)).toEqual(['100%', '25%']);
    expect(bars.map((bar) => bar.className.includes('bg-red-500'))).toEqual([false, true]);
  });

  it('shows stages that cost nothing at $0.0000 with no AI total, and priced stages with four decimals', () => {
    const free = [{ kind: 'ASR', costUsd: 0, usageStage: 'audio-to-text' }, { kind: 'LLM_COMPLETION', costUsd: 0 }];
    expect(show({ usageEvents: JSON.stringify(free) }).tiles['AI total']).toBe('—');
    const stages = screen.getByRole('region', { name: 'Cost by stage' });
    expect(within(stages).getAllByRole('listitem').map((item) => item.textContent)).toEqual(['audio-to-text$0.0000', 'text-to-text$0.0000']);

    render(<TimingRunPanel transcript={{ usage_events: JSON.stringify([{ kind: 'ASR', costUsd: 0.012345 }]) }} />);
    expect(screen.getAllByText('$0.0123')).toHaveLength(2);
  });

  it.each([
    ['text that is not JSON', '{not json'],
    ['JSON that is not a list', '{"stepId":"s"}'],
  ])('reads step results of %s as none', (_, stepResults) => {
    const { tiles } = show({ stepResults, timingEventsJson: '[1,', usageEvents: '"x"' });
    expect(screen.getByText('No step results.')).toBeInTheDocument();
    expect(tiles).toMatchObject({ 'Step wall': '0.0s', 'Telemetry rows': '0' });
  });
});
