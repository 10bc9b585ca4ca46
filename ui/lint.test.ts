// The layer table of eslint.config.js, run through ESLint itself on import
// lines placed in the folders they would come from.
import path from 'node:path';
import { ESLint } from 'eslint';
import { describe, expect, it } from 'vitest';

const eslint = new ESLint({ cwd: import.meta.dirname });

async function importErrors(filePath: string, specifier: string): Promise<string[]> {
  const code = `import * as other from '${specifier}';\nexport const used = other;\n`;
  const [result] = await eslint.lintText(code, { filePath: path.join(import.meta.dirname, filePath) });
  return result.messages.filter((message) => message.ruleId === 'no-restricted-imports').map((message) => message.message);
}

const BELOW = 'imports only the folders below it';
const ONE_FLOOR = 'are on one floor and do not import each other';
const FACE = 'through its face';
const TESTS_ONLY = 'testing/ is for tests only';
const NO_VIEW = 'editor/document/ imports no view';
const VIEWS = 'do not import each other or page/';

describe('the layer table', () => {
  it.each<[string, string, string, string | null]>([
    ['an upward import', 'transcript/rule.ts', '../editor', BELOW],
    ['an upward import from core', 'core/helper.ts', '../transcript', BELOW],
    ['an upward import from a nested folder', 'recipes/steps/step.ts', '../../import', BELOW],
    ['an upward import in a test', 'transcript/rule.test.ts', '../playback', BELOW],
    ['a sideways import from playback to recipes', 'playback/player.ts', '../recipes', ONE_FLOOR],
    ['a sideways import from recipes to sync', 'recipes/runner.ts', '../sync', ONE_FLOOR],
    ['an inner file of a lower folder', 'editor/page.ts', '../transcript/wordTiming', FACE],
    ['an inner file from the entry point', 'main.tsx', './editor/ProofreaderPage', FACE],
    ['testing/ outside tests', 'playback/player.ts', '../testing', TESTS_ONLY],
    ['a downward import', 'editor/page.ts', '../transcript', null],
    ['a downward import over several floors', 'shell/frame.ts', '../components', null],
    ['a module of core', 'playback/player.ts', '../core/records', null],
    ['a file of its own folder', 'playback/player.ts', './audioSync', null],
    ['testing/ in a test', 'transcript/rule.test.ts', '../testing', null],
    ['a view from the word document', 'editor/document/store.ts', '../page/ProofreaderPage', NO_VIEW],
    ['React in the word document', 'editor/document/store.ts', 'react', NO_VIEW],
    ['the word rules from the word document', 'editor/document/store.ts', './proofreaderWords', null],
    ['the action table from the word document', 'editor/document/store.ts', '../actions', NO_VIEW],
    ['one view of the editor from another', 'editor/surface/segment.tsx', '../commands/CommandPalette', VIEWS],
    ['the page from a view of the editor', 'editor/tools/panel.tsx', '../page/ProofreaderPage', VIEWS],
    ['the word document from a view of the editor', 'editor/channels/hook.ts', '../document/speakerOps', null],
    ['a view of the editor from the page', 'editor/page/ProofreaderPage.tsx', '../surface/UnifiedTranscript', null],
    ['a lower folder from the word document', 'editor/document/store.ts', '../../transcript', null],
    ['an upward import from the word document', 'editor/document/store.ts', '../../library', BELOW],
  ])('%s: %s imports %s', async (_case, filePath, specifier, expected) => {
    const errors = await importErrors(filePath, specifier);
    if (expected === null) expect(errors).toEqual([]);
    else expect(errors).toEqual([expect.stringContaining(expected)]);
  });
});
