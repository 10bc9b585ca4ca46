// The run telemetry panel of one transcript: how its recipe run went, read
// only from the record the page holds; it calls no command.

import { useMemo } from 'react';
import { runTelemetry, type TelemetryRecord, TIMING_STREAM_LENGTH } from './runTelemetry';

const SHOWN_SOURCES = 12;

const dollars = (value: number) => `$${value.toFixed(4)}`;

function localTime(iso: string): string {
  const at = Date.parse(iso);
  return Number.isNaN(at) ? iso : new Date(at).toLocaleString();
}

function Tile({ label, value }: { label: string; value: string }) {
  return (
    <div data-testid="telemetry-tile" className="rounded-md border border-line bg-surface-raised p-2">
      <p className="text-xs text-ink-subtle">{label}</p>
      <p className="font-semibold tabular-nums">{value}</p>
    </div>
  );
}

const heading = 'mb-1 text-xs font-semibold uppercase tracking-wide text-ink-subtle';

export function TimingRunPanel({ transcript }: { transcript: TelemetryRecord }) {
  const { timingEventsJson, timing_events_json, usageEvents, usage_events, stepResults, duration } = transcript;
  const view = useMemo(
    () => runTelemetry({ timingEventsJson, timing_events_json, usageEvents, usage_events, stepResults, duration }),
    [timingEventsJson, timing_events_json, usageEvents, usage_events, stepResults, duration],
  );
  const { provenance, rollUp, steps, timingEvents } = view;
  const stages = Object.entries(rollUp.costByStage);
  const sources = provenance?.sourceFiles ?? [];

  return (
    <div className="space-y-4 text-sm" data-testid="timing-run-panel">
      <div className="grid grid-cols-2 gap-2 sm:grid-cols-4">
        <Tile label="Audio" value={view.durationSeconds === null ? '—' : `${Math.round(view.durationSeconds)}s`} />
        <Tile label="AI total" value={rollUp.totalAiCostUsd === null ? '—' : dollars(rollUp.totalAiCostUsd)} />
        <Tile label="Step wall" value={`${view.stepWallSeconds.toFixed(1)}s`} />
        <Tile label="Telemetry rows" value={String(timingEvents.length)} />
      </div>

      {provenance && (
        <section aria-label="Import / recipe run" className="rounded-md border border-line p-2">
          <h3 className={heading}>Import / recipe run</h3>
          <p>
            Pipeline: {provenance.executedRecipeName} ({provenance.executedRecipeId})
            {provenance.customRecipe && <span className="ml-2 rounded bg-accent px-1.5 text-xs text-on-accent">custom</span>}
          </p>
          {provenance.requestedRecipeId && provenance.requestedRecipeId !== provenance.executedRecipeId && (
            <p>Requested recipe id: {provenance.requestedRecipeId}</p>
          )}
          <p>
            Sources: {provenance.totalSourceFiles} file(s), {provenance.trmFileCount} .trm — {localTime(provenance.startedAt)}
          </p>
          <ul className="text-xs">
            {sources.slice(0, SHOWN_SOURCES).map((file, i) => (
              <li key={i} title={file.path}>
                {file.fileName || file.path}
              </li>
            ))}
          </ul>
          {sources.length > SHOWN_SOURCES && <p className="text-xs">…and {sources.length - SHOWN_SOURCES} more</p>}
          {provenance.joinHint && <p className="mt-1 rounded bg-yellow-500/15 p-1.5 text-xs text-warning">{provenance.joinHint}</p>}
        </section>
      )}

      <section aria-label="Cost by stage">
        <h3 className={heading}>Cost by stage</h3>
        {stages.length === 0 ? (
          <p className="text-ink-subtle">No usage events yet.</p>
        ) : (
          <ul>
            {stages.map(([stage, cost]) => (
              <li key={stage} className="flex justify-between gap-4">
                <span>{stage}</span>
                <span className="tabular-nums">{dollars(cost)}</span>
              </li>
            ))}
          </ul>
        )}
      </section>

      <section aria-label="Recipe steps (relative time)">
        <h3 className={heading}>Recipe steps (relative time)</h3>
        {steps.length === 0 ? (
          <p className="text-ink-subtle">No step results.</p>
        ) : (
          <ul className="space-y-1">
            {steps.map((step, i) => (
              <li key={i} data-testid="step-bar-row">
                <div className="flex justify-between gap-4 text-xs">
                  <span>{step.label}</span>
                  <span className="tabular-nums">{step.seconds.toFixed(2)}s</span>
                </div>
                <div className="h-1.5 rounded bg-line">
                  <div
                    data-testid="step-bar"
                    className={`h-full rounded ${step.failed ? 'bg-red-500' : 'bg-accent'}`}
                    style={{ width: `${step.widthPercent}%` }}
                  />
                </div>
              </li>
            ))}
          </ul>
        )}
      </section>

      <section aria-label="Timing stream (jobs / milestones)">
        <h3 className={heading}>Timing stream (jobs / milestones)</h3>
        {timingEvents.length === 0 ? (
          <p className="text-ink-subtle">
            No <code>timingEventsJson</code> rows yet.
          </p>
        ) : (
          <pre className="max-h-64 overflow-auto rounded bg-surface-sunken p-2 font-mono text-xs" data-testid="timing-stream">
            {timingEvents
              .slice(-TIMING_STREAM_LENGTH)
              .map((event) => JSON.stringify(event))
              .join('\n')}
          </pre>
        )}
      </section>
    </div>
  );
}
