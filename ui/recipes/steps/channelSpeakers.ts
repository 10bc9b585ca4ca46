// Speaker labels from the recording channels: every word goes to the channel
// that was loudest at its middle, by the volume data the analysis stored on
// the transcript. The bins span the whole recording, so a word's time maps onto
// them by the recording's length; the last word's end stands in only when no
// length is known (speech rarely runs to the very end, and mapping by it shifts
// every word towards later bins, most of all the last words of each turn).
// The assignment never fails a run: without usable data the words pass on
// unchanged and the metadata says why.

import { getTranscript } from '../../core/desktopCommands';
import { failureText } from '../../core/failureText';
import { parseJsonText, readChannelVolumeLevels } from '../../core/records';
import { createStepOutput, type RecipeStep, type StepDataType, type StepInput, type StepOutput, type WordJson } from '../stepContract';
import { argmaxWithGap, normalizeRelativeRms } from '../stepHelpers';
import type { ChannelVolumeEntry } from './channelVolume';
import { finiteNumber, STEP_COLORS, stepLog } from './stepSupport';

const log = stepLog('[channel-based-speaker-assignment]');

/** The channels of the loudness vector: 0 to 3 at least, more when the data has more. */
const MIN_HIGHEST_CHANNEL = 3;

const wordsOf = (data: unknown): WordJson[] => (Array.isArray(data) ? (data as WordJson[]) : []);

// The levels pass on as stored: a series is weighed whole, whatever it holds.
function parseVolumeData(text: string): ChannelVolumeEntry[] {
  const value = parseJsonText(text);
  if (value === undefined) throw new Error('channel volume data is not JSON text');
  const entries = readChannelVolumeLevels(value);
  if (!entries) throw new Error('channel volume data is not a list');
  return entries as ChannelVolumeEntry[];
}

export class ChannelBasedSpeakerAssignmentStep implements RecipeStep {
  id = 'channel-based-speaker-assignment';
  name = 'Channel-Based Speaker Assignment';
  inputType: StepDataType = 'WordJsonArray';
  outputType: StepDataType = 'WordJsonArray';
  dependsOn?: string[];
  ui = { label: 'Channel Speaker', colorClass: STEP_COLORS.analysis };

  /** The last word's end when above 0, else 1. */
  estimateDuration(words: readonly WordJson[]): number {
    const end = words.length > 0 ? words[words.length - 1].end : 0;
    return finiteNumber(end) && end > 0 ? end : 1;
  }

  /**
   * The length the volume bins span: the run's total duration (the chunker's
   * probe of the whole timeline, which the volume analysis spreads its bins
   * over), else the transcript's recorded duration, else the estimate from the words.
   */
  recordingDuration(runTotal: unknown, recorded: unknown, words: readonly WordJson[]): number {
    for (const seconds of [runTotal, recorded]) if (finiteNumber(seconds) && seconds > 0) return seconds;
    return this.estimateDuration(words);
  }

  /** The word labelled with the loudest channel in the bin of its middle; channel 0 on ties and silence. */
  assignSpeakerForWord(word: WordJson, entries: readonly ChannelVolumeEntry[], binCount: number, durationSec: number): WordJson {
    const middle = (word.start + word.end) / 2;
    const bin = Math.max(0, Math.min(Math.floor((middle / durationSec) * binCount), binCount - 1));
    const highest = Math.max(MIN_HIGHEST_CHANNEL, ...entries.map((entry) => (Number.isInteger(entry.ch) ? entry.ch : -1)));
    const levels = new Array<number>(highest + 1).fill(0);
    for (const entry of entries) {
      if (!Number.isInteger(entry.ch) || entry.ch < 0 || entry.ch > highest) continue;
      const value = entry.rms[bin];
      levels[entry.ch] = finiteNumber(value) ? value : 0;
    }
    const channel = argmaxWithGap(normalizeRelativeRms(levels))?.winner ?? 0;
    return { ...word, speaker: `CHANNEL_${channel}`, channel };
  }

  async run(input: StepInput): Promise<StepOutput<WordJson[]>> {
    const startedAt = Date.now();
    const words = wordsOf(input.data);
    const base = { stepId: this.id, executionId: input.executionId };
    const skip = (reason: string) => {
      log.warn(`words left unchanged: ${reason}`);
      return createStepOutput(words, { ...base, processingTime: Date.now() - startedAt, metadata: { skipped: true, reason } });
    };
    if (!input.executionId) return skip('no transcript id');
    try {
      const record = (await getTranscript(input.executionId)) as Record<string, unknown> | null;
      const text = record?.channelVolumeData ?? record?.channel_volume_data;
      if (typeof text !== 'string' || text === '') return skip('no channel volume data');
      const entries = parseVolumeData(text);
      if (entries.length === 0) return skip('empty channel volume data');

      const binCount = Math.max(1, ...entries.map((entry) => entry.rms.length));
      const durationSec = this.recordingDuration(input.metadata?.totalDurationSec, record?.duration, words);
      const assigned = words.map((word) => this.assignSpeakerForWord(word, entries, binCount, durationSec));
      const speakerDistribution: Record<string, number> = {};
      for (const word of assigned) speakerDistribution[word.speaker!] = (speakerDistribution[word.speaker!] ?? 0) + 1;
      return createStepOutput(assigned, {
        ...base,
        processingTime: Date.now() - startedAt,
        metadata: { channelCount: entries.length, wordCount: assigned.length, speakerDistribution },
      });
    } catch (error) {
      return skip(failureText(error));
    }
  }
}
