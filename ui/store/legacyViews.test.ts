import { describe, expect, it } from 'vitest';
import { UserSettingsEntitySchema } from './legacyModel';
import { ExecutionViewSchema, ProjectViewSchema, SourceFileViewSchema, TranscriptViewSchema } from './legacyViews';

const ID = 'cjld2cjxh0000qzrmn831i7rn';
const AT = '2026-03-02T09:00:00.000Z';

const sourceFile = (duration: number | null) => ({
  id: ID,
  projectId: 'p1',
  filename: 'hearing.trm',
  filePath: '/media/hearing.trm',
  fileSize: 1024,
  duration,
  channels: 4,
  sampleRate: null,
  format: 'trm',
  checksum: 'abc',
  createdAt: AT,
});

const execution = (times: { startedAt: string | null; completedAt: string | null }, processingTime: number | null) => ({
  id: ID,
  sourceFileId: 's1',
  recipeId: 'r1',
  transcriptId: null,
  llmModelId: null,
  status: 'COMPLETED',
  ...times,
  error: null,
  userContextId: null,
  projectContextId: null,
  totalCost: null,
  totalTokens: null,
  processingTime,
  clientExecutionId: null,
});

const NULL_TRANSCRIPT_FIELDS = [
  'description', 'currentWordsJson', 'renderedText', 'llmText', 'llmScrubbed', 'channelFiles', 'audioAnalysis', 'channelConfig',
  'channelVolumeData', 'overtalkRegions', 'wordCountInitial', 'wordCountFinal', 'currentSpeakers', 'metadata', 'caseTitle',
  'scheduledStartAt', 'reviewerStatus', 'progressPercent', 'notesJson', 'selectionHistoryJson', 'checkpointsJson', 'totalAiCostUsd',
  'totalAsrCostUsd', 'totalLlmCostUsd', 'costByStageJson', 'totalInputTokens', 'totalOutputTokens', 'lastAiUsageAt',
];

const transcript = (gospelWordsJson: unknown) => ({
  id: ID,
  projectId: 'p1',
  sourceFileId: 's1',
  version: 1,
  name: 'Hearing',
  status: 'HUMAN_EDITING',
  createdAt: AT,
  updatedAt: AT,
  gospelWordsJson,
  wordCount: 99,
  ...Object.fromEntries(NULL_TRANSCRIPT_FIELDS.map((key) => [key, null])),
});

describe('the derived views', () => {
  it.each([
    [125.6, '2m 6s'],
    [null, '0m 0s'],
    [59.4, '0m 59s'],
  ])('a source file of duration %s reads %s, its version count 0 when missing', (duration, pretty) => {
    const view = SourceFileViewSchema.parse(sourceFile(duration));
    expect(view.prettyDuration).toBe(pretty);
    expect(view.transcriptVersionCount).toBe(0);
    expect(view.createdAt).toEqual(new Date(AT));
  });

  it.each([
    ['without completedAt, the processing time', { startedAt: AT, completedAt: null }, 42, 42],
    ['without either time or processing time, 0', { startedAt: null, completedAt: null }, null, 0],
    ['with both times 1.5 s apart, the rounded difference', { startedAt: AT, completedAt: '2026-03-02T09:00:01.500Z' }, 42, 2],
  ])('an execution %s', (_case, times, processingTime, seconds) => {
    expect(ExecutionViewSchema.parse(execution(times, processingTime)).durationSeconds).toBe(seconds);
  });

  it.each([
    ['an object', { words: [1, 2] }, 0],
    ['null', null, 0],
    ['a list', [{ word: 'may' }, { word: 'it' }, { word: 'please' }], 3],
  ])('a transcript whose gospel words are %s counts them as the list length or 0', (_case, words, count) => {
    expect(TranscriptViewSchema.parse(transcript(words)).wordCount).toBe(count);
  });

  it('gives a project its missing counts as 0 and keeps given ones', () => {
    const project = { id: ID, name: 'Court', description: null, createdAt: AT, updatedAt: AT };
    expect(ProjectViewSchema.parse(project)).toMatchObject({ sourceFileCount: 0, transcriptCount: 0 });
    expect(ProjectViewSchema.parse({ ...project, transcriptCount: 3 }).transcriptCount).toBe(3);
  });
});

describe('the entity schemas', () => {
  it('refuse a record whose id is no cuid, whose enumeration value is unknown or whose date does not parse', () => {
    const settings = { id: ID, userId: 'local_user', email: null, replicateToken: null, hfToken: null, defaultPromptId: null, debugConsole: false, createdAt: AT, updatedAt: AT };
    expect(UserSettingsEntitySchema.safeParse(settings).success).toBe(true);
    expect(UserSettingsEntitySchema.safeParse({ ...settings, id: 'not a cuid!' }).success).toBe(false);
    expect(UserSettingsEntitySchema.safeParse({ ...settings, updatedAt: 'yesterday' }).success).toBe(false);
    expect(TranscriptViewSchema.safeParse({ ...transcript([]), status: 'AUDIO_ONLY' }).success).toBe(false);
  });
});
