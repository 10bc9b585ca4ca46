import { describe, expect, it } from 'vitest';
import type { UserSettings } from '../core/commandTypes';
import { INITIAL_TRANSCRIPT_SETTINGS, recipeOptions, segmentSecondsFromEntry, transcriptFormFromRecord, userFormFromRecord } from './settingsForms';

describe('reading a stored record into the transcript form', () => {
  // key, form value when stored as null, as true, as false
  it.each([
    ['splitTrmChannels', false, true, false],
    ['enableChunking', true, true, false],
    ['prioritizeFirst20m', true, true, false],
    ['exportBlankLineBetweenParagraphs', false, true, false],
    ['enableSummariesGlossary', false, true, false],
    ['guessSpeakerNames', false, true, false],
  ] as const)('%s reads null as %s, true as %s, false as %s', (key, fromNull, fromTrue, fromFalse) => {
    const read = (value: boolean | null) => transcriptFormFromRecord({ [key]: value } as Partial<UserSettings>)[key];
    expect([read(null), read(true), read(false)]).toEqual([fromNull, fromTrue, fromFalse]);
  });

  it.each([
    ['defaultRecipeId', 'saved:gone', 'standard-transcription'],
    ['segmentSeconds', 0, 600],
    ['exportTemplate', '{text}', '{speakerName}: {text}'],
    ['exportTemplateWord', '', '{speakerName}: {text}'],
  ] as const)('%s takes the stored %j and reads null as %j', (key, stored, fromNull) => {
    expect(transcriptFormFromRecord({ [key]: stored })[key]).toBe(stored);
    expect(transcriptFormFromRecord({ [key]: null })[key]).toBe(fromNull);
  });

  it('gives an empty record the initial values', () => {
    expect(transcriptFormFromRecord({})).toEqual(INITIAL_TRANSCRIPT_SETTINGS);
  });
});

describe('the segment field', () => {
  it.each([
    ['30', 60],
    ['', 600],
    ['0', 600],
    ['abc', 600],
    ['-5', 60],
    ['5000', 5000],
    ['90.5', 90.5],
  ])('an entry of %j gives %s', (entry, seconds) => {
    expect(segmentSecondsFromEntry(entry)).toBe(seconds);
  });
});

describe('the recipe choices', () => {
  it('are the three built-ins by label, then each saved recipe as "<name> (custom)" with its "saved:" id, in the order given', () => {
    const saved = [
      { id: 'b2', name: 'Quick pass', description: null, updatedAt: '2026-03-02T09:00:00Z' },
      { id: 'a1', name: 'Long hearing', description: null, updatedAt: '2026-03-01T09:00:00Z' },
    ];
    expect(recipeOptions(saved)).toEqual([
      { value: 'standard-transcription', label: 'Standard transcription' },
      { value: 'default-transcription', label: 'Default transcription' },
      { value: 'full-context-transcription', label: 'Full context transcription' },
      { value: 'saved:b2', label: 'Quick pass (custom)' },
      { value: 'saved:a1', label: 'Long hearing (custom)' },
    ]);
  });
});

describe('reading a stored record into the user form', () => {
  it('takes the texts, empty for null or without a record, and the debug box only when true', () => {
    const record = { email: 'clerk@example.com', replicateToken: 'r8_x', hfToken: null, debugConsole: true } as UserSettings;
    expect(userFormFromRecord(record)).toEqual({ email: 'clerk@example.com', replicateToken: 'r8_x', hfToken: '', debugConsole: true });
    expect(userFormFromRecord(null)).toEqual({ email: '', replicateToken: '', hfToken: '', debugConsole: false });
  });
});
