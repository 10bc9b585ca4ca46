import { ChevronDown, ChevronRight } from 'lucide-react';
import { useEffect, useState } from 'react';
import { ffprobeAudio } from '../core/desktopCommands';
import { formatProbeBitrate, formatProbeDuration, formatProbeSampleRate, formatProbeSize, type ProbeResult, readProbeResult } from '../transcript';

export const METADATA_FAILED = 'Failed to load audio metadata';

function Row({ label, value }: { label: string; value: string }) {
  return (
    <div className="flex justify-between gap-4">
      <dt className="text-ink-muted">{label}</dt>
      <dd className="font-mono">{value}</dd>
    </div>
  );
}

/** The probe facts of a recording in a panel that starts collapsed. */
export function TrmFileMetadataPanel({ trmFilePath }: { trmFilePath: string | null | undefined }) {
  const [probe, setProbe] = useState<ProbeResult | null>(null);
  const [failed, setFailed] = useState(false);
  const [loading, setLoading] = useState(false);
  const [open, setOpen] = useState(false);

  useEffect(() => {
    if (!trmFilePath) return;
    let current = true;
    setLoading(true);
    setFailed(false);
    setProbe(null);
    ffprobeAudio(trmFilePath)
      .then((result) => current && setProbe(readProbeResult(result)))
      .catch((reason: unknown) => {
        console.error('Failed to load TRM metadata:', reason);
        if (current) setFailed(true);
      })
      .finally(() => current && setLoading(false));
    return () => {
      current = false;
    };
  }, [trmFilePath]);

  const format = probe?.format;
  const tags = format?.tags ? Object.entries(format.tags) : [];
  return (
    <section data-testid="trm-metadata-panel" className="rounded-lg border border-line bg-surface p-3 text-sm text-ink">
      <button type="button" className="flex w-full items-center gap-2 text-left font-semibold" aria-expanded={open} onClick={() => setOpen(!open)}>
        {open ? <ChevronDown size={14} aria-hidden="true" /> : <ChevronRight size={14} aria-hidden="true" />}
        <span>TRM File Metadata</span>
        {loading && <span className="text-xs font-normal text-ink-muted">(loading...)</span>}
        <span className="ml-auto text-xs font-normal text-ink-muted">{open ? 'Hide' : 'Show'}</span>
      </button>
      {open && (
        <div className="mt-3 space-y-3">
          {failed && <p className="text-red-400">{METADATA_FAILED}</p>}
          {format && (
            <div>
              <h4 className="mb-1 font-medium">Format Information</h4>
              <dl className="space-y-0.5">
                <Row label="Format" value={format.format_name ?? '--'} />
                <Row label="Duration" value={formatProbeDuration(format.duration)} />
                <Row label="File Size" value={formatProbeSize(format.size)} />
                <Row label="Bitrate" value={formatProbeBitrate(format.bit_rate)} />
              </dl>
            </div>
          )}
          {probe && probe.streams.length > 0 && (
            <div>
              <h4 className="mb-1 font-medium">Audio Streams ({probe.streams.length})</h4>
              <ul className="space-y-1">
                {probe.streams.map((stream, position) => (
                  <li key={position} className="rounded border border-line p-2">
                    <div className="flex justify-between">
                      <span>Stream {stream.index ?? position}</span>
                      <span className="font-mono">{stream.codec_name ? stream.codec_name.toUpperCase() : 'Unknown'}</span>
                    </div>
                    <div className="text-xs text-ink-muted">
                      Sample Rate: {formatProbeSampleRate(stream.sample_rate)} · Channels: {stream.channels ?? '--'}
                      {stream.channel_layout && <> · Layout: {stream.channel_layout}</>}
                    </div>
                  </li>
                ))}
              </ul>
            </div>
          )}
          {tags.length > 0 && (
            <div>
              <h4 className="mb-1 font-medium">Metadata Tags</h4>
              <dl className="space-y-0.5 text-xs">
                {tags.map(([key, value]) => (
                  <div key={key} className="flex gap-2">
                    <dt className="text-ink-muted">{key.replace(/_/g, ' ')}:</dt>
                    <dd>{value}</dd>
                  </div>
                ))}
              </dl>
            </div>
          )}
        </div>
      )}
    </section>
  );
}
