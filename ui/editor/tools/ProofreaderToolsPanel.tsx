// The proofreader's tools panel: a non-modal dialog under the navigation bar
// with eight tabs, the two admin ones only in admin mode.

import type { ReactNode } from 'react';
import type { Transcript } from '../../core/commandTypes';
import { type CompositeWaveformDebugSnapshot, DirectTrmPlaybackBanner, PeaksInspector, TrmFileMetadataPanel } from '../../playback';
import { TimingRunPanel } from '../../recipes';
import { type EditorWord, isTrmPath } from '../../transcript';
import { effectiveToolsTab, type ToolsTab, visibleToolsTabs } from './toolsTabs';
import { ReferenceComparePanel } from './ReferenceComparePanel';
import { TextCleanupPanel } from './TextCleanupPanel';

export const NOTES_HELP = 'Saved with this transcript. The AI-generated court summary lives in the Matter panel on the left.';
export const LINK_WAVEFORM_HELP =
  'The overview bracket under the audio bar follows the time range you are reading on screen (with a little padding). Turn off to keep a fixed zoom while scrolling.';
export const DOUBLE_SPACE_HELP =
  'Speaker segments always use double-tap Space (~380ms) to toggle playback (same audio as the control bar); the second Space is not inserted. This checkbox only affects legacy edit surfaces.';
export const RETRANSCRIBE_PROMPT_HELP = 'After a channel volume change is saved from the header sliders, show the re-transcribe hint or modal.';
export const WORD_TIMING_HELP =
  'Word timings: the card under the playhead shows the active word, its span, origin and the timing checks of its neighbours.';

export interface ProofreaderToolsPanelProps {
  tab: string;
  onTab(tab: ToolsTab): void;
  onClose(): void;
  admin: boolean;
  record: Transcript;
  /** The list as laid out: what the clean-up previews and the comparison read. */
  words: readonly EditorWord[];
  /** The list as it stands now, for an operation when it runs; `words` when not given. */
  readWords?(): readonly EditorWord[];
  exportText: string;
  selection: { start: number; end: number } | null;
  onApplyWords(words: EditorWord[]): void;
  notes: string;
  onNotes(notes: string): void;
  linkWaveform: boolean;
  onLinkWaveform(on: boolean): void;
  doubleSpace: boolean;
  onDoubleSpace(on: boolean): void;
  channelsConfigured: boolean;
  promptRetranscribe: boolean;
  onPromptRetranscribe(on: boolean): void;
  audioMessage: string | null;
  onRetryAudio(): void;
  waveformMessage: string | null;
  onRetryWaveform(): void;
  /** The channel boost box, with channels configured and a channel or mix path. */
  boost?: ReactNode;
  /** Paragraph actions and the suggested split, when there are speaker segments. */
  structure?: ReactNode;
  wordTimings: boolean;
  snapshot: CompositeWaveformDebugSnapshot | null;
}

const checkboxRow = (label: string, checked: boolean, onChange: (on: boolean) => void, help: string) => (
  <div className="space-y-1">
    <label className="flex items-center gap-2 text-sm">
      <input type="checkbox" checked={checked} onChange={(event) => onChange(event.target.checked)} />
      {label}
    </label>
    <p className="text-xs text-ink-muted">{help}</p>
  </div>
);

function TabContent(props: ProofreaderToolsPanelProps & { shown: ToolsTab }) {
  const { shown, record } = props;
  switch (shown) {
    case 'session':
      return (
        <div className="space-y-3">
          <label className="block text-sm">
            Session notes (yours)
            <textarea
              className="mt-1 block h-32 w-full rounded border border-line bg-surface p-2 text-sm"
              placeholder="Key points, issues to follow up, or a short hand-off for the next reviewer…"
              value={props.notes}
              onChange={(event) => props.onNotes(event.target.value)}
            />
          </label>
          <p className="text-xs text-ink-muted">{NOTES_HELP}</p>
          {checkboxRow('Link waveform zoom to visible transcript', props.linkWaveform, props.onLinkWaveform, LINK_WAVEFORM_HELP)}
          {checkboxRow('Double-tap Space for play/pause while editing', props.doubleSpace, props.onDoubleSpace, DOUBLE_SPACE_HELP)}
        </div>
      );
    case 'channels':
      return (
        <div className="space-y-3 text-sm">
          <DirectTrmPlaybackBanner filepath={record.fileUrl} />
          {props.channelsConfigured &&
            checkboxRow('Prompt re-transcribe after volume save', props.promptRetranscribe, props.onPromptRetranscribe, RETRANSCRIBE_PROMPT_HELP)}
          {props.audioMessage && (
            <div role="alert" className="space-y-2">
              <p>{props.audioMessage}</p>
              <button type="button" className="rounded border border-line px-2 py-1" onClick={props.onRetryAudio}>
                Rebuild TRM / retry audio
              </button>
            </div>
          )}
          {props.waveformMessage && (
            <div className="space-y-2">
              <h3 className="font-semibold">Waveform issue</h3>
              <p>{props.waveformMessage}</p>
              <p className="text-ink-muted">Text editing still works even if waveform/peaks are unavailable.</p>
              <button type="button" className="rounded border border-line px-2 py-1" onClick={props.onRetryWaveform}>
                Retry waveform
              </button>
            </div>
          )}
          {props.boost ?? <p className="text-ink-muted">No multi-channel paths configured for boost re-transcribe.</p>}
        </div>
      );
    case 'file':
      return record.fileUrl && isTrmPath(record.fileUrl) ? (
        <TrmFileMetadataPanel trmFilePath={record.fileUrl} />
      ) : (
        <p className="text-sm text-ink-muted">TRM metadata is only available for .trm sources.</p>
      );
    case 'structure':
      return <>{props.structure ?? <p className="text-sm text-ink-muted">No suggested speaker splits for this transcript.</p>}</>;
    case 'textTools':
      return <TextCleanupPanel words={props.words} readWords={props.readWords} selection={props.selection} onApplyWords={props.onApplyWords} />;
    case 'telemetry':
      return <TimingRunPanel transcript={record} />;
    case 'waveform':
      return <PeaksInspector snapshot={props.snapshot} />;
    case 'debug':
      return (
        <div className="space-y-3">
          {props.wordTimings && <p className="text-xs text-ink-muted">{WORD_TIMING_HELP}</p>}
          <ReferenceComparePanel transcript={record} words={props.words} exportText={props.exportText} />
        </div>
      );
  }
}

export function ProofreaderToolsPanel(props: ProofreaderToolsPanelProps) {
  const shown = effectiveToolsTab(props.tab, props.admin);
  return (
    <>
      <button
        type="button"
        aria-label="Close tools panel"
        className="fixed inset-x-0 bottom-0 z-(--layer-menu) cursor-default bg-black/30"
        style={{ top: 'var(--app-navbar-height, 64px)' }}
        onClick={props.onClose}
      />
      <div
        role="dialog"
        aria-modal="false"
        aria-label="Proofreader tools"
        className="fixed right-4 z-(--layer-menu) flex max-h-[80vh] w-[min(44rem,calc(100vw-2rem))] flex-col rounded-lg border border-line bg-surface shadow-xl"
        style={{ top: 'calc(var(--app-navbar-height, 64px) + 8px)' }}
      >
        <header className="flex flex-wrap items-center gap-2 border-b border-line p-2">
          <div role="tablist" aria-label="Tools" className="flex flex-wrap gap-1">
            {visibleToolsTabs(props.admin).map((tab) => (
              <button
                key={tab.id}
                type="button"
                role="tab"
                aria-selected={tab.id === shown}
                className={`rounded px-2 py-1 text-sm ${tab.id === shown ? 'bg-link text-white' : 'hover:bg-surface-raised'}`}
                onClick={() => props.onTab(tab.id)}
              >
                {tab.label}
              </button>
            ))}
          </div>
          <span className="ml-auto truncate text-xs text-ink-muted">{props.record.filename}</span>
          <button type="button" className="rounded border border-line px-2 py-1 text-sm" onClick={props.onClose}>
            Close
          </button>
        </header>
        <div role="tabpanel" aria-label={visibleToolsTabs(props.admin).find((tab) => tab.id === shown)?.label} className="overflow-auto p-3">
          <TabContent {...props} shown={shown} />
        </div>
      </div>
    </>
  );
}
