import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { AudioPrepJobView } from '../../core/commandTypes';
import { type FakeRecipeDesk, fakeRecipeDesk } from '../../testing';
import { type AudioLocation, createStepInput } from '../stepContract';
import { AudioToMp3Step } from './audioToMp3';

let desk: FakeRecipeDesk;

beforeEach(() => {
  vi.useFakeTimers();
  for (const method of ['log', 'info', 'warn', 'error'] as const) vi.spyOn(console, method).mockImplementation(() => {});
  desk = fakeRecipeDesk();
  desk.addTranscript({ id: 't1' });
});
afterEach(() => {
  vi.useRealTimers();
});

const location = (filePath: string): AudioLocation => ({ filePath, fileName: filePath.split('/').pop()!, fileSize: 10, format: 'wav', createdAt: new Date() });

async function convert(data: unknown) {
  const pending = new AudioToMp3Step().run(createStepInput(data, { executionId: 't1' }));
  await vi.runAllTimersAsync();
  return pending;
}

const progressWrites = () =>
  desk.calls('update_transcript_step_results').map((args) => JSON.parse(String(args.stepResults))[0].metadata as Record<string, unknown>);

describe('one file passes through', () => {
  it.each(['/rec/a.trm', '/rec/a.wav'])('%s comes back unchanged and no job starts', async (path) => {
    const input = location(path);
    const output = await convert([input]);
    expect(output.data).toBe(input);
    expect(output.metadata).toEqual({ inputFileCount: 1, passThrough: true });
    expect(desk.calls('start_audio_prep_job')).toEqual([]);
    expect(desk.transcript('t1')?.fileUrl).toBe(path);
  });

  it('ignores a failing file URL write', async () => {
    desk.fail('update_transcript_file_url', 'database is locked');
    const output = await convert([location('/rec/a.wav')]);
    expect(output.success).toBe(true);
  });
});

describe('several files through the preparation job', () => {
  const running = (stage: string, progressPercent: number, logs: string[] = []): Partial<AudioPrepJobView> => ({ status: 'running', stage, progressPercent, logs });
  const completed: Partial<AudioPrepJobView> = {
    status: 'completed',
    stage: 'done',
    progressPercent: 100,
    logs: ['a', 'b', 'c', 'd', 'e', 'f'],
    result: { file_path: '/out/joined.mp3', file_size: 4321 },
  };

  it('polls every 250 ms and stores the progress only when status, stage or rounded percentage change', async () => {
    desk.answerPrepJob(
      running('convert', 10.2, ['converting a']),
      running('convert', 9.8, ['converting a']),
      running('convert', 40, ['converting a', 'converting b']),
      running('concat', 40),
      completed,
    );
    const pending = new AudioToMp3Step().run(createStepInput([location('/rec/a.wav'), location('/rec/b.wav')], { executionId: 't1' }));
    const polls = () => desk.calls('get_audio_prep_job').length;
    await vi.advanceTimersByTimeAsync(0);
    expect(polls()).toBe(1);
    await vi.advanceTimersByTimeAsync(249);
    expect(polls()).toBe(1);
    await vi.advanceTimersByTimeAsync(1);
    expect(polls()).toBe(2);
    await vi.advanceTimersByTimeAsync(2 * 250);
    expect(polls()).toBe(4);
    await vi.runAllTimersAsync();
    const output = await pending;
    expect(polls()).toBe(5);
    expect(desk.calls('start_audio_prep_job')[0]).toEqual({ filePaths: ['/rec/a.wav', '/rec/b.wav'], transcriptId: 't1' });
    expect(progressWrites().map((m) => [m.prepStatus, m.prepStage, m.prepProgressPercent, m.running])).toEqual([
      ['running', 'convert', 10, true],
      ['running', 'convert', 40, true],
      ['running', 'concat', 40, true],
      ['completed', 'done', 100, false],
    ]);
    expect(progressWrites()[3].prepLogTail).toEqual(['b', 'c', 'd', 'e', 'f']);
    expect(output.data).toMatchObject({ filePath: '/out/joined.mp3', fileName: 'joined.mp3', fileSize: 4321, format: 'mp3' });
    expect((output.data as AudioLocation).metadata).toMatchObject({ processingStep: 'audio-to-mp3', inputFiles: 2 });
    expect(output.metadata).toEqual({ inputFileCount: 2, outputFormat: 'mp3' });
    expect(desk.transcript('t1')?.fileUrl).toBe('/out/joined.mp3');
  });

  it('copies each job log line to the page log once', async () => {
    desk.answerPrepJob(running('convert', 0, ['one']), running('convert', 50, ['one', 'two']), { ...completed, logs: ['one', 'two'] });
    await convert([location('/rec/a.wav'), location('/rec/b.wav')]);
    const lines = vi.mocked(console.log).mock.calls.map(([line]) => String(line)).filter((line) => line.startsWith('[audio-to-mp3][job:'));
    expect(lines).toEqual(['[audio-to-mp3][job:prep_job_1] one', '[audio-to-mp3][job:prep_job_1] two']);
  });

  it('holds the stored percentage within 0 to 100', async () => {
    desk.answerPrepJob(running('convert', -5), running('convert', 180), { ...completed, progressPercent: 100 });
    await convert([location('/rec/a.wav'), location('/rec/b.wav')]);
    expect(progressWrites().map((m) => m.prepProgressPercent)).toEqual([0, 100, 100]);
  });

  it.each<[string, Partial<AudioPrepJobView>, string]>([
    ['a job that completes without a path', { status: 'completed', stage: 'done', result: null }, 'audio prep job completed without result path'],
    ['a failed job with its error', { status: 'failed', stage: 'concat', error: 'ffmpeg concat exited with error' }, 'ffmpeg concat exited with error'],
    ['a failed job without an error', { status: 'failed', stage: 'concat', error: null }, 'audio prep failed at stage: concat'],
  ])('%s fails the step with the first input file', async (_, view, error) => {
    desk.answerPrepJob(view);
    const first = location('/rec/a.wav');
    const output = await convert([first, location('/rec/b.wav')]);
    expect(output.error).toBe(error);
    expect(output.data).toBe(first);
    expect(output.metadata).toEqual({ inputFileCount: 2, failed: true });
  });

  it('lets the native job refuse an empty list', async () => {
    desk.fail('start_audio_prep_job', 'No files provided');
    const output = await convert([]);
    expect(output.error).toBe('No files provided');
    expect(output.data).toBeNull();
  });

  it('goes on when the progress cannot be stored', async () => {
    desk.answerPrepJob(completed);
    desk.fail('update_transcript_step_results', 'database is locked');
    const output = await convert([location('/rec/a.wav'), location('/rec/b.wav')]);
    expect(output.success).toBe(true);
  });
});
