// A segment's header: the speaker chip, which a double click turns into the
// rename form, and the recorder channel's chip in the channel's colour.

import { type KeyboardEvent, useEffect, useRef, useState } from 'react';
import { Button } from '../../components';
import { channelColor } from '../../playback';

export type RenameScope = 'segment' | 'allChannel';

export interface SegmentHeaderProps {
  speaker: string;
  /** The block's channel (0-based), or none. */
  channel: number | null;
  channelLabels?: readonly (string | null | undefined)[] | null;
  /** Offered only when given; the entry arrives trimmed and not blank. */
  onRename?: (newLabel: string, scope: RenameScope) => void;
}

function RenameForm({ initial, channel, onRename, onClose }: {
  initial: string;
  channel: number | null;
  onRename: (newLabel: string, scope: RenameScope) => void;
  onClose: () => void;
}) {
  const [entry, setEntry] = useState(initial);
  const field = useRef<HTMLInputElement>(null);
  useEffect(() => {
    field.current?.focus();
    field.current?.select();
  }, []);

  const submit = (scope: RenameScope) => {
    const label = entry.trim();
    if (!label) return;
    onRename(label, scope);
    onClose();
  };
  const onKeyDown = (event: KeyboardEvent<HTMLInputElement>) => {
    if (event.key === 'Enter') {
      event.preventDefault();
      submit('segment');
    } else if (event.key === 'Escape') {
      event.preventDefault();
      onClose();
    }
  };

  return (
    <span className="inline-flex flex-wrap items-center gap-1" role="group" aria-label="Rename speaker form">
      <input
        ref={field}
        aria-label="Rename speaker"
        className="h-7 rounded-md border border-line-strong bg-surface px-2 text-xs text-ink"
        value={entry}
        onChange={(event) => setEntry(event.target.value)}
        onKeyDown={onKeyDown}
      />
      <Button size="sm" variant="primary" onClick={() => submit('segment')}>
        This segment
      </Button>
      <Button size="sm" disabled={channel === null} onClick={() => submit('allChannel')}>
        {`All on channel${channel === null ? '' : ` ${channel + 1}`}`}
      </Button>
      <Button size="sm" variant="ghost" onClick={onClose}>
        Cancel
      </Button>
    </span>
  );
}

export function SegmentHeader({ speaker, channel, channelLabels, onRename }: SegmentHeaderProps) {
  const [renaming, setRenaming] = useState(false);
  const channelLabel = channel === null ? undefined : channelLabels?.[channel] || undefined;

  return (
    <div className="mb-1 flex flex-wrap items-center gap-2 text-xs" data-segment-header="">
      {renaming && onRename ? (
        <RenameForm initial={speaker} channel={channel} onRename={onRename} onClose={() => setRenaming(false)} />
      ) : (
        <span
          className="rounded-md bg-surface-raised px-2 py-0.5 font-semibold text-ink"
          data-speaker-chip=""
          title={onRename ? `${speaker} — double-click to rename` : undefined}
          onDoubleClick={onRename ? () => setRenaming(true) : undefined}
        >
          {speaker}
        </span>
      )}
      {channel !== null && (
        // The colour marks the chip's edge; ink on the raised surface reads on every palette colour.
        <span
          className="rounded-md border-l-4 bg-surface-raised px-2 py-0.5 font-medium text-ink"
          style={{ borderLeftColor: channelColor(channel) }}
          data-channel-chip={channel}
          title={`Recorder channel ${channel + 1}${channelLabel ? ` · ${channelLabel}` : ''}`}
        >
          {`Ch ${channel + 1}${channelLabel ? ` · ${channelLabel}` : ''}`}
        </span>
      )}
    </div>
  );
}
