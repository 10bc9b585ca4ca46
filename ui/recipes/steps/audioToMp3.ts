// One MP3 from a list of files through the native audio-preparation job,
// polled until it ends; its progress is stored on the transcript whenever it
// changes. A single file needs no preparation and passes through.

import type { AudioPrepJobView } from '../../core/commandTypes';
import { getAudioPrepJob, startAudioPrepJob, updateTranscriptFileUrl, updateTranscriptStepResults } from '../../core/desktopCommands';
import { failureText } from '../../core/failureText';
import { isTrmPath } from '../../transcript';
import { type AudioLocation, createStepOutput, type RecipeStep, type StepDataType, type StepInput, type StepOutput } from '../stepContract';
import { isPlainObject } from '../usage';
import { finiteNumber, inputPaths, lastPathComponent, locationFromPath, nonEmptyText, STEP_COLORS, stepLog, wait } from './stepSupport';

export const AUDIO_PREP_POLL_MS = 250;
const LOG_TAIL = 5;

const log = stepLog('[audio-to-mp3]');

/** The input list's locations as given, paths made into locations. */
function inputLocations(data: unknown): AudioLocation[] {
  if (!Array.isArray(data)) return [];
  return inputPaths(data).map((path, index) => (isPlainObject(data[index]) ? (data[index] as AudioLocation) : locationFromPath(path)));
}

const roundedPercent = (job: AudioPrepJobView) => Math.round(finiteNumber(job.progressPercent) ? job.progressPercent : 0);

export class AudioToMp3Step implements RecipeStep {
  id = 'audio-to-mp3';
  name = 'Audio to MP3 Converter';
  inputType: StepDataType = 'AudioLocationArray';
  outputType: StepDataType = 'AudioLocation';
  dependsOn?: string[];
  costEstimate = 0;
  ui = { label: 'Convert', colorClass: STEP_COLORS.audio };

  async run(input: StepInput): Promise<StepOutput<AudioLocation | null>> {
    const startedAt = Date.now();
    const paths = inputPaths(input.data);
    const base = { stepId: this.id, executionId: input.executionId };

    if (paths.length === 1) {
      const [location] = inputLocations(input.data);
      if (isTrmPath(paths[0])) log.info('one .trm file: left as it is for the channel split');
      await this.storeFileUrl(input.executionId, paths[0]);
      return createStepOutput(location, { ...base, processingTime: Date.now() - startedAt, metadata: { inputFileCount: 1, passThrough: true } });
    }

    try {
      const { jobId } = await startAudioPrepJob(paths, input.executionId);
      const job = await this.waitForJob(jobId, input.executionId);
      const filePath = isPlainObject(job.result) ? job.result.file_path : undefined;
      if (job.status === 'failed') throw job.error || `audio prep failed at stage: ${job.stage}`;
      if (!nonEmptyText(filePath)) throw 'audio prep job completed without result path';
      const fileSize = isPlainObject(job.result) && finiteNumber(job.result.file_size) ? job.result.file_size : 0;
      const processingTime = Date.now() - startedAt;
      const location: AudioLocation = {
        filePath,
        fileName: lastPathComponent(filePath),
        fileSize,
        format: 'mp3',
        createdAt: new Date(),
        metadata: { processingStep: this.id, inputFiles: paths.length, processingTime },
      };
      await this.storeFileUrl(input.executionId, filePath);
      return createStepOutput(location, { ...base, processingTime, metadata: { inputFileCount: paths.length, outputFormat: 'mp3' } });
    } catch (error) {
      return createStepOutput(inputLocations(input.data)[0] ?? null, {
        ...base,
        processingTime: Date.now() - startedAt,
        error: failureText(error),
        metadata: { inputFileCount: paths.length, failed: true },
      });
    }
  }

  /** Polls until the job is no longer running; no overall limit, the job ends or fails by itself. */
  private async waitForJob(jobId: string, transcriptId: string | undefined): Promise<AudioPrepJobView> {
    let lastSeen: string | undefined;
    let linesSeen = 0;
    for (;;) {
      const job = await getAudioPrepJob(jobId);
      const logs = Array.isArray(job.logs) ? job.logs : [];
      for (const line of logs.slice(linesSeen)) console.log(`[audio-to-mp3][job:${jobId}] ${line}`);
      linesSeen = Math.max(linesSeen, logs.length);
      const seen = `${job.status}|${job.stage}|${roundedPercent(job)}`;
      if (seen !== lastSeen) {
        lastSeen = seen;
        await this.storeProgress(transcriptId, job, logs);
      }
      if (job.status === 'completed' || job.status === 'failed') return job;
      await wait(AUDIO_PREP_POLL_MS);
    }
  }

  private async storeProgress(transcriptId: string | undefined, job: AudioPrepJobView, logs: string[]): Promise<void> {
    if (!transcriptId) return;
    const progress = {
      stepId: this.id,
      stepName: this.name,
      metadata: {
        prepStage: job.stage,
        prepProgressPercent: Math.min(100, Math.max(0, roundedPercent(job))),
        prepStatus: job.status,
        prepLogTail: logs.slice(-LOG_TAIL),
        running: job.status === 'running',
      },
    };
    try {
      await updateTranscriptStepResults(transcriptId, JSON.stringify([progress]));
    } catch (error) {
      log.warn('storing the preparation progress failed', failureText(error));
    }
  }

  private async storeFileUrl(transcriptId: string | undefined, fileUrl: string): Promise<void> {
    if (!transcriptId) return;
    try {
      await updateTranscriptFileUrl(transcriptId, fileUrl);
    } catch (error) {
      log.warn('storing the file URL failed', failureText(error));
    }
  }
}
