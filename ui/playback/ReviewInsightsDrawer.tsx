import { Lightbulb, Trash2, X } from 'lucide-react';
import type { OvertalkRegion } from '../core/records';
import { type Checkpoint, formatSecondsShort } from '../transcript';
import { useAudioSyncSelector } from './audioSync';

/** A region the reviewer selected, with what became of it. */
export interface ReviewSelection {
  id: string;
  start: number;
  end: number;
  /** Later is newer. */
  createdAt: number;
  status?: string;
  transcribedText?: string;
}

export type { OvertalkRegion };

/** How far before an entry's time a jump from the drawer lands. */
export const DRAWER_PRE_ROLL_SEC = 0.5;

/** Where a click on an entry at `time` seeks to. */
export const drawerJumpTime = (time: number) => Math.max(0, time - DRAWER_PRE_ROLL_SEC);

export interface ReviewInsightsDrawerProps {
  open: boolean;
  onToggle(): void;
  showTrigger?: boolean;
  checkpoints: readonly Checkpoint[];
  onCheckpointsChange(checkpoints: Checkpoint[]): void;
  selections: readonly ReviewSelection[];
  onSelectionsChange(selections: ReviewSelection[]): void;
  overtalkRegions?: readonly OvertalkRegion[];
  audioTimeToLocalTime(seconds: number): string;
  /** Accepted for the hosts' sake; the drawer seeks the shared state itself. */
  onJumpToTime?(seconds: number): void;
}

const NO_REGIONS: readonly OvertalkRegion[] = [];

function DeleteButton({ title, onClick }: { title: string; onClick(): void }) {
  return (
    <button
      type="button"
      title={title}
      aria-label={title}
      className="rounded p-1 text-ink-muted hover:bg-red-500/20 hover:text-red-300"
      onClick={(event) => {
        event.stopPropagation();
        onClick();
      }}
    >
      <Trash2 size={12} aria-hidden="true" />
    </button>
  );
}

/** The checkpoints, selections and overtalk regions of a recording, each a jump to its moment. */
export function ReviewInsightsDrawer({
  open,
  onToggle,
  showTrigger = true,
  checkpoints,
  onCheckpointsChange,
  selections,
  onSelectionsChange,
  overtalkRegions = NO_REGIONS,
  audioTimeToLocalTime,
}: ReviewInsightsDrawerProps) {
  const seek = useAudioSyncSelector((sync) => sync.seek);
  const jump = (time: number) => seek(drawerJumpTime(time), 'drawer');
  const sortedCheckpoints = [...checkpoints].sort((a, b) => a.time - b.time);
  const newestSelections = [...selections].sort((a, b) => b.createdAt - a.createdAt);
  const sortedRegions = [...overtalkRegions].sort((a, b) => a.start - b.start);
  const count = checkpoints.length + selections.length + overtalkRegions.length;

  return (
    <>
      <button
        type="button"
        data-testid="insights-trigger"
        onClick={onToggle}
        aria-hidden={!showTrigger}
        tabIndex={showTrigger ? 0 : -1}
        className={`fixed bottom-6 right-6 z-(--layer-bar) flex items-center gap-2 rounded-full bg-blue-600 px-4 py-2 text-sm font-medium text-white shadow-lg ${
          showTrigger ? '' : 'pointer-events-none invisible'
        }`}
      >
        <Lightbulb size={14} aria-hidden="true" />
        {open ? 'Hide Insights' : 'Show Insights'}
        {count > 0 && <span className="rounded-full bg-white/20 px-1.5 text-xs">{count}</span>}
      </button>
      {open && (
        <aside
          aria-label="Review Insights"
          data-testid="review-insights-drawer"
          className="fixed bottom-0 right-0 top-[var(--app-navbar-height,64px)] z-(--layer-panel) w-80 overflow-y-auto border-l border-line bg-surface p-4 text-sm text-ink shadow-xl"
        >
          <div className="mb-3 flex items-center justify-between">
            <h2 className="text-base font-semibold">Review Insights</h2>
            <button type="button" title="Close" aria-label="Close" onClick={onToggle} className="rounded p-1 hover:bg-surface-raised">
              <X size={14} aria-hidden="true" />
            </button>
          </div>

          <section aria-label="Checkpoints" className="mb-4">
            <h3 className="mb-1 font-medium">Checkpoints ({checkpoints.length})</h3>
            {sortedCheckpoints.length === 0 ? (
              <p className="text-xs text-ink-muted">No checkpoints yet. Use the controls to mark important moments.</p>
            ) : (
              <ul className="space-y-1">
                {sortedCheckpoints.map((checkpoint) => (
                  <li key={checkpoint.id} data-testid="insights-checkpoint" className="flex items-start gap-2 rounded border border-line p-2">
                    <button type="button" className="flex-1 text-left" onClick={() => jump(checkpoint.time)}>
                      <span className="font-mono">{audioTimeToLocalTime(checkpoint.time)}</span>{' '}
                      <span className="text-xs text-ink-muted">({checkpoint.time.toFixed(1)}s)</span>
                      {checkpoint.note && <span className="block text-xs">{checkpoint.note}</span>}
                    </button>
                    <DeleteButton
                      title="Delete checkpoint"
                      onClick={() => onCheckpointsChange(checkpoints.filter((other) => other.id !== checkpoint.id))}
                    />
                  </li>
                ))}
              </ul>
            )}
          </section>

          <section aria-label="Selections & Transcriptions" className="mb-4">
            <h3 className="mb-1 font-medium">Selections &amp; Transcriptions ({selections.length})</h3>
            {newestSelections.length === 0 ? (
              <p className="text-xs text-ink-muted">No selections yet. Select regions on the waveform to transcribe or review.</p>
            ) : (
              <ul className="space-y-1">
                {newestSelections.map((selection) => (
                  <li key={selection.id} data-testid="insights-selection" className="flex items-start gap-2 rounded border border-line p-2">
                    <button type="button" className="flex-1 text-left" onClick={() => jump(selection.start)}>
                      <span className="font-mono">
                        {audioTimeToLocalTime(selection.start)} → {audioTimeToLocalTime(selection.end)}
                      </span>
                      <span className="block text-xs text-ink-muted">Duration: {formatSecondsShort(selection.end - selection.start)}</span>
                      {selection.status && <span className="block text-xs">{selection.status}</span>}
                      {selection.transcribedText && <span className="block text-xs">{selection.transcribedText}</span>}
                    </button>
                    <DeleteButton
                      title="Delete selection"
                      onClick={() => onSelectionsChange(selections.filter((other) => other.id !== selection.id))}
                    />
                  </li>
                ))}
              </ul>
            )}
          </section>

          {sortedRegions.length > 0 && (
            <section aria-label="Potential overtalk">
              <h3 className="mb-1 font-medium">Potential overtalk ({sortedRegions.length})</h3>
              <ul className="space-y-1">
                {sortedRegions.map((region, i) => (
                  <li key={`${region.start}-${i}`} data-testid="insights-overtalk">
                    <button type="button" className="w-full rounded border border-line p-2 text-left" onClick={() => jump(region.start)}>
                      <span className="font-mono">
                        {audioTimeToLocalTime(region.start)} → {audioTimeToLocalTime(region.end)}
                      </span>
                      <span className="block text-xs text-ink-muted">
                        Channels: {region.channels.map((channel) => `Ch ${channel + 1}`).join(', ')}
                      </span>
                      <span className="text-xs text-blue-400">Jump</span>
                    </button>
                  </li>
                ))}
              </ul>
            </section>
          )}
        </aside>
      )}
    </>
  );
}
