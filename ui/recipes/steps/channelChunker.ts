// The channel chunker turns a transcript's recordings into a mixed track and
// four channel tracks, each cut into 900-second chunks on one timeline, and
// records the chunks as the transcript's audio chunks. The chunks are
// intermediate (the chunked transcription deletes each once it is heard), so
// the manifest also names the full-length tracks they were cut from. The
// manifest adapter presents those tracks as the channel split and hands the
// chunk lists on through the run metadata.

import type { AudioChunkInsert, JsonValue } from '../../core/commandTypes';
import { concatenateAudioFiles, ffprobeAudio, saveAudioChunks, segmentAudioFile, splitAudioChannels } from '../../core/desktopCommands';
import { failureText } from '../../core/failureText';
import { isTrmPath } from '../../transcript';
import {
  type ChannelChunkManifest,
  type ChannelSplitOutput,
  createStepOutput,
  type RecipeStep,
  type StepDataType,
  type StepInput,
  type StepOutput,
} from '../stepContract';
import { isPlainObject } from '../usage';
import { mapWithLimit } from '../workerPool';
import {
  chunkEndSec,
  inputPaths,
  localeSorted,
  nonEmptyText,
  probeDurationSec,
  STEP_COLORS,
  stepLog,
} from './stepSupport';

export const CHUNK_SECONDS = 900;
export const CHANNEL_COUNT = 4;
const PROBES_IN_FLIGHT = 3;
const SPLITS_IN_FLIGHT = 2;

const GENERIC_AUDIO = /\.(mp3|m4a|wav|aac|flac)$/i;

const log = stepLog('[multi-trm-channel-chunker]');

type ChannelLists = ChannelChunkManifest['channelChunkPaths'];
const emptyChannelLists = (): ChannelLists => [[], [], [], []];

const emptyManifest = (transcriptId: string): ChannelChunkManifest => ({
  totalDurationSec: 0,
  mixChunkPaths: [],
  channelChunkPaths: emptyChannelLists(),
  transcriptId,
});

/** The mixed track and the channel tracks of one split, a missing channel standing in as the mix. */
function tracksOf(split: JsonValue): { mix: string; channels: string[] } {
  const result = isPlainObject(split) ? split : {};
  const mix = nonEmptyText(result.all) ? result.all : '';
  const listed = Array.isArray(result.channels) ? result.channels : [];
  const channels = Array.from({ length: CHANNEL_COUNT }, (_, n) => (nonEmptyText(listed[n]) ? listed[n] : mix));
  return { mix, channels };
}

/** One file as it is, several joined first; no file gives the empty text. */
async function joined(paths: readonly string[]): Promise<string> {
  if (paths.length === 0) return '';
  if (paths.length === 1) return paths[0];
  const result = await concatenateAudioFiles([...paths]);
  const filePath = isPlainObject(result) ? result.file_path : undefined;
  return nonEmptyText(filePath) ? filePath : paths[0];
}

async function cut(source: string, transcriptId: string | undefined): Promise<string[]> {
  if (source === '') return [];
  const result = await segmentAudioFile(source, CHUNK_SECONDS, transcriptId);
  return localeSorted(Array.isArray(result?.files) ? result.files : []);
}

function chunkRows(channelIndex: number, files: readonly string[], totalSec: number): AudioChunkInsert[] {
  return files.map((filePath, chunkIndex) => {
    const globalStartSec = chunkIndex * CHUNK_SECONDS;
    const globalEndSec = chunkEndSec(chunkIndex, CHUNK_SECONDS, totalSec);
    return { channelIndex, chunkIndex, filePath, globalStartSec, globalEndSec, durationSec: globalEndSec - globalStartSec, sourceFile: null };
  });
}

export class MultiTrmChannelChunkerStep implements RecipeStep {
  id = 'multi-trm-channel-chunker';
  name = 'Multi-TRM Channel Chunker';
  inputType: StepDataType = 'AudioLocationArray';
  outputType: StepDataType = 'ChannelChunkManifest';
  dependsOn?: string[];
  ui = { label: 'TRM Chunker', colorClass: STEP_COLORS.audio };

  async run(input: StepInput): Promise<StepOutput<ChannelChunkManifest>> {
    const startedAt = Date.now();
    const paths = inputPaths(input.data);
    const recordings = paths.filter(isTrmPath);
    const generic = recordings.length === 0 ? paths.filter((path) => GENERIC_AUDIO.test(path)) : [];
    const transcriptId = input.executionId ?? '';
    const commandTranscriptId = transcriptId.trim() === '' ? undefined : transcriptId;
    const fail = (error: string) =>
      createStepOutput(emptyManifest(transcriptId), { stepId: this.id, executionId: input.executionId, processingTime: Date.now() - startedAt, error });

    if (recordings.length === 0 && generic.length === 0) return fail('No TRM or supported audio files provided');

    try {
      let totalDurationSec = 0;
      let mixList: string[];
      let channelLists: string[][];
      if (recordings.length > 0) {
        const sorted = localeSorted(recordings);
        const durations = await mapWithLimit(sorted, PROBES_IN_FLIGHT, async (path) => probeDurationSec(await ffprobeAudio(path)));
        totalDurationSec = durations.reduce((sum, seconds) => sum + seconds, 0);
        const splits = await mapWithLimit(sorted, SPLITS_IN_FLIGHT, (path) => splitAudioChannels(path, commandTranscriptId));
        const tracks = splits.map(tracksOf);
        mixList = tracks.map((track) => track.mix);
        channelLists = Array.from({ length: CHANNEL_COUNT }, (_, n) => tracks.map((track) => track.channels[n]));
      } else {
        const source = await joined(localeSorted(generic));
        totalDurationSec = probeDurationSec(await ffprobeAudio(source));
        const { mix, channels } = tracksOf(await splitAudioChannels(source, commandTranscriptId));
        if (mix === '') return fail('split_audio_channels returned no combined mix path');
        mixList = [mix];
        channelLists = channels.map((channel) => [channel]);
      }

      const allMixPath = await joined(mixList);
      const mixChunkPaths = await cut(allMixPath, commandTranscriptId);
      const channelTracks = await Promise.all(
        channelLists.map(async (list) => {
          const track = await joined(list);
          return { track, chunks: await cut(track, commandTranscriptId) };
        }),
      );
      const channelPaths = channelTracks.map(({ track }) => track);
      const channelChunkPaths = channelTracks.map(({ chunks }) => chunks) as ChannelLists;

      const rows = [
        ...chunkRows(-1, mixChunkPaths, totalDurationSec),
        ...channelChunkPaths.flatMap((files, channel) => chunkRows(channel, files, totalDurationSec)),
      ];
      if (transcriptId !== '' && rows.length > 0) {
        try {
          await saveAudioChunks(transcriptId, rows);
        } catch (error) {
          log.warn('storing the audio chunks failed; the run goes on', failureText(error));
        }
      }

      const manifest: ChannelChunkManifest = { totalDurationSec, mixChunkPaths, channelChunkPaths, transcriptId, allMixPath, channelPaths };
      log.info(`${mixChunkPaths.length} mix chunk(s) over ${totalDurationSec} s`);
      return createStepOutput(manifest, {
        stepId: this.id,
        executionId: input.executionId,
        processingTime: Date.now() - startedAt,
        metadata: {
          trmCount: recordings.length,
          genericFileCount: generic.length,
          totalDurationSec,
          mixChunkCount: mixChunkPaths.length,
          channelChunkCounts: channelChunkPaths.map((files) => files.length),
        },
      });
    } catch (error) {
      return fail(failureText(error));
    }
  }
}

const listOfTexts = (value: unknown): string[] => (Array.isArray(value) ? value.filter((item): item is string => typeof item === 'string') : []);

export class ChunkManifestToChannelSplitAdapter implements RecipeStep {
  id = 'chunk-manifest-to-channel-split-adapter';
  name = 'Chunk Manifest to Channel Split';
  inputType: StepDataType = 'ChannelChunkManifest';
  outputType: StepDataType = 'ChannelSplitOutput';
  dependsOn?: string[];
  ui = { label: 'Adapter', colorClass: STEP_COLORS.adapter };

  async run(input: StepInput): Promise<StepOutput<ChannelSplitOutput>> {
    const manifest = isPlainObject(input.data) ? input.data : {};
    const mixChunkPaths = listOfTexts(manifest.mixChunkPaths);
    const lists = Array.isArray(manifest.channelChunkPaths) ? manifest.channelChunkPaths : [];
    const channelChunkPaths = Array.from({ length: CHANNEL_COUNT }, (_, n) => listOfTexts(lists[n]));
    const totalDurationSec = typeof manifest.totalDurationSec === 'number' ? manifest.totalDurationSec : 0;
    // The full-length tracks when the manifest names them; a manifest of
    // chunks alone (an older stored one) falls back to the first chunks.
    const fullChannels = listOfTexts(manifest.channelPaths);
    const split: ChannelSplitOutput = {
      allMixPath: nonEmptyText(manifest.allMixPath) ? manifest.allMixPath : (mixChunkPaths[0] ?? ''),
      channelPaths: channelChunkPaths.map((files, n) => (nonEmptyText(fullChannels[n]) ? fullChannels[n] : (files[0] ?? ''))),
      probe: { format: { duration: totalDurationSec } },
    };
    return createStepOutput(split, {
      stepId: this.id,
      executionId: input.executionId,
      processingTime: 0,
      metadata: {
        totalDurationSec,
        mixChunkPaths,
        channelChunkPaths,
        transcriptId: typeof manifest.transcriptId === 'string' ? manifest.transcriptId : '',
        allMixPath: split.allMixPath,
        channelPaths: split.channelPaths,
      },
    });
  }
}
