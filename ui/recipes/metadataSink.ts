// The metadata sink of a transcript run: each event a step or the engine
// emits becomes writes on the transcript record. The writes of one event run
// one after another; a failing record write ends that event's handling and
// goes back to the engine, which swallows it. Timing appends and the usage
// row never let an error out.

import {
  tryAppendTranscriptTimingEvent,
  updateTranscriptAudioAnalysis,
  updateTranscriptChannelConfig,
  updateTranscriptChannelFiles,
  updateTranscriptChannelPeaks,
  updateTranscriptChunkProgress,
  updateTranscriptData,
  updateTranscriptFileUrl,
  updateTranscriptMatchPercent,
  updateTranscriptOvertalkRegions,
  updateTranscriptWordCounts,
} from '../core/desktopCommands';
import type { JsonObject } from '../core/commandTypes';
import type { MetadataEvent, MetadataEventContext, MetadataSink } from './stepContract';
import { isPlainObject, parseAiUsageEventRecord } from './usage';
import { updateUsageLedger } from './usageLedger';
import { traceErrorText, usageTraceLog } from './usageTrace';

export const DESKTOP_METADATA_SINK_ID = 'desktop-metadata';

export const FIRST_CHUNK_MILESTONE = 'transcription.firstChunk';
export const AUDIO_PLAYABLE_MILESTONE = 'audio.playable';
export const PEAKS_FIRST_MILESTONE = 'peaks.first';

/** A "timing.milestone" timing event stamped now. */
export function milestoneEvent(name: string): JsonObject {
  return { kind: 'timing.milestone', value: { name, at: Date.now(), deltaFromCreatedMs: 0 } };
}

const json = (value: unknown) => JSON.stringify(value ?? null);

/** The text of a word list: every `word` (a missing one as empty) joined by single blanks. */
export function wordsText(words: readonly unknown[]): string {
  return words.map((word) => (isPlainObject(word) && typeof word.word === 'string' ? word.word : '')).join(' ');
}

function hasCompletedChunk(value: unknown): boolean {
  return Array.isArray(value) && value.some((entry) => isPlainObject(entry) && typeof entry.status === 'string' && entry.status.toUpperCase() === 'COMPLETED');
}

async function writeUsageRow(value: unknown, context: MetadataEventContext): Promise<void> {
  const trace = { transcriptId: context.transcriptId, stepId: context.stepId };
  const row = parseAiUsageEventRecord(value, { transcriptId: context.transcriptId, executionId: context.executionId, stepId: context.stepId });
  if (!row) {
    usageTraceLog('ledger_sink', 'usage.aiEvent could not be parsed — skipped', { rawKeys: isPlainObject(value) ? Object.keys(value) : [] }, trace);
    return;
  }
  try {
    const { merged, rollUp } = await updateUsageLedger(context.transcriptId, [row], {
      beforeWrite: ({ merged: rows, rollUp: totals }) =>
        usageTraceLog(
          'ledger_sink',
          'writing usage ledger from usage.aiEvent',
          {
            eventCostUsd: row.costUsd,
            mergedEventCount: rows.length,
            totalAiCostUsd: totals.totalAiCostUsd,
            totalAsrCostUsd: totals.totalAsrCostUsd,
            totalLlmCostUsd: totals.totalLlmCostUsd,
            idempotencyKey: row.idempotencyKey,
          },
          trace,
        ),
    });
    void tryAppendTranscriptTimingEvent(context.transcriptId, {
      kind: 'usage.trace',
      value: { phase: 'ledger_sink', totalAiCostUsd: rollUp.totalAiCostUsd, eventCount: merged.length, at: Date.now() },
    });
  } catch (error) {
    usageTraceLog('ledger_sink', 'update_transcript_usage_ledger failed', { error: traceErrorText(error) }, trace);
  }
}

async function handle(event: MetadataEvent, context: MetadataEventContext): Promise<void> {
  const id = context.transcriptId;
  const { value } = event;
  switch (event.kind) {
    case 'transcript.chunkProgress':
      await updateTranscriptChunkProgress(id, json(value));
      if (hasCompletedChunk(value)) await tryAppendTranscriptTimingEvent(id, milestoneEvent(FIRST_CHUNK_MILESTONE));
      return;
    case 'transcript.words': {
      const words = Array.isArray(value) ? value : [];
      const text = wordsText(words);
      await updateTranscriptData(id, text, json(words), text);
      // The record's match-percent field carries the word count as text.
      await updateTranscriptMatchPercent(id, String(words.length));
      await updateTranscriptWordCounts(id, words.length, words.length);
      return;
    }
    case 'audio.fileUrl':
      await updateTranscriptFileUrl(id, String(value)).catch(() => {});
      await tryAppendTranscriptTimingEvent(id, milestoneEvent(AUDIO_PLAYABLE_MILESTONE));
      return;
    case 'audio.channelFiles':
      await updateTranscriptChannelFiles(id, json(value));
      return;
    case 'audio.probe':
      await updateTranscriptAudioAnalysis(id, json(value));
      return;
    case 'audio.channelConfig':
      await updateTranscriptChannelConfig(id, json(value));
      return;
    case 'peaks.channels':
      await updateTranscriptChannelPeaks(id, json(value));
      await tryAppendTranscriptTimingEvent(id, milestoneEvent(PEAKS_FIRST_MILESTONE));
      return;
    case 'overtalk.regions':
      await updateTranscriptOvertalkRegions(id, json(value));
      return;
    case 'usage.aiEvent':
      await writeUsageRow(value, context);
      return;
    case 'timing.step':
    case 'timing.job':
    case 'timing.milestone':
      await tryAppendTranscriptTimingEvent(id, { kind: event.kind, value: (value ?? null) as JsonObject });
      return;
    case 'telemetry.append': {
      const entry = isPlainObject(value) ? value : {};
      await tryAppendTranscriptTimingEvent(id, { key: (entry.key ?? null) as string, payload: (entry.payload ?? null) as JsonObject });
      return;
    }
    default:
      // "audio.duration", "peaks.mix" and kinds this sink does not know write nothing.
      return;
  }
}

/** A new sink; it keeps no state, so every run may have its own. */
export function createDesktopMetadataSink(): MetadataSink {
  return { id: DESKTOP_METADATA_SINK_ID, handle };
}
