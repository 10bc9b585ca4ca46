// Lint of the page: the recommended JavaScript and TypeScript rules, and the
// boundaries of ui/ (see README.md):
// - only core/bridge.ts touches the native transport (the window's message
//   handler, the bridge's /invoke endpoint and its event stream);
// - the layer table: a folder imports only folders on a lower floor (the
//   folders of one floor do not import each other), and a folder with a face
//   only through its index.ts;
// - testing/ is for tests only.
import js from '@eslint/js';
import tseslint from 'typescript-eslint';

// The floors, lowest first. store/ holds declarations only and uses nothing of
// the page, so it stands on the lowest floor beside core/; testing/ is for
// tests and may use any floor.
const layers = [['core', 'store'], ['transcript'], ['components'], ['sync', 'recipes', 'playback'], ['import'], ['editor'], ['library'], ['shell']];
const floorOf = new Map(layers.flatMap((floor, rank) => floor.map((folder) => [folder, rank])));
const folders = [...floorOf.keys(), 'testing'];
// core/ is plumbing without a face: its modules are imported one by one.
const withFaces = folders.filter((folder) => folder !== 'core');

const anyDepth = (names) => `^(\\.\\./)+(${names.join('|')})`;
const layerMessage = layers.map((floor) => floor.join(', ')).join(' < ');

// The patterns of one folder: nothing from its own floor or above, the inner
// files of no other folder, and testing/ only in tests.
function boundaries(own, { tests }) {
  const rank = floorOf.get(own);
  const above = rank === undefined ? [] : layers.slice(rank + 1).flat();
  const beside = rank === undefined ? [] : layers[rank].filter((folder) => folder !== own);
  const patterns = [];
  if (own !== 'testing' && above.length > 0) {
    patterns.push({ regex: `${anyDepth(above)}(/.*)?$`, message: `${own}/ imports only the folders below it (${layerMessage}).` });
  }
  if (own !== 'testing' && beside.length > 0) {
    patterns.push({ regex: `${anyDepth(beside)}(/.*)?$`, message: `${own}/ and ${beside.join(', ')}/ are on one floor and do not import each other (${layerMessage}).` });
  }
  const others = withFaces.filter((folder) => folder !== own);
  patterns.push({ regex: `${anyDepth(others)}/.+`, message: 'Import another folder through its face (its index.ts), not its inner files.' });
  if (!tests) patterns.push({ regex: `${anyDepth(['testing'])}(/.*)?$`, message: 'testing/ is for tests only.' });
  return patterns;
}

const transportMessage = 'Only core/bridge.ts talks to the native side; use core/desktopCommands.ts or core/nativeEvents.ts.';
const transport = [
  { selector: "MemberExpression[property.name='webkit']", message: transportMessage },
  { selector: "MemberExpression[property.name='messageHandlers']", message: transportMessage },
  { selector: "MemberExpression[property.name='__kivDispatchEvent']", message: transportMessage },
  { selector: "MemberExpression[property.name='EventSource']", message: transportMessage },
  { selector: "NewExpression[callee.name='EventSource']", message: transportMessage },
  { selector: "CallExpression[callee.name='fetch'] Literal[value=/\\/invoke/]", message: transportMessage },
  { selector: "CallExpression[callee.name='fetch'] TemplateElement[value.raw=/\\/invoke/]", message: transportMessage },
  { selector: "CallExpression[callee.property.name='fetch'] Literal[value=/\\/invoke/]", message: transportMessage },
  { selector: "CallExpression[callee.property.name='fetch'] TemplateElement[value.raw=/\\/invoke/]", message: transportMessage },
];

const documentMessage = 'editor/document/ imports no view of the editor and no React: the views import it.';

// Inside editor/: the word list's document, the views of the proofreader that
// take it, and the page that composes those views.
const editorViews = ['surface', 'commands', 'channels', 'tools'];
const viewsMessage = 'The views of the editor (surface/, commands/, channels/, tools/) take document/ and do not import each other or page/.';
const editorViewRules = editorViews.map((view) => ({
  files: [`editor/${view}/**/*.{ts,tsx}`],
  ignores: ['**/*.test.{ts,tsx}'],
  rules: {
    'no-restricted-imports': [
      'error',
      {
        patterns: [
          ...boundaries('editor', { tests: false }),
          { regex: `^\\.\\./(${[...editorViews.filter((other) => other !== view), 'page'].join('|')})(/.*)?$`, message: viewsMessage },
        ],
      },
    ],
  },
}));

export default tseslint.config(
  { ignores: ['node_modules/', 'dist/'] },
  js.configs.recommended,
  ...tseslint.configs.recommended,
  {
    languageOptions: { ecmaVersion: 2023, sourceType: 'module' },
    rules: {
      '@typescript-eslint/no-unused-vars': ['error', { argsIgnorePattern: '^_', varsIgnorePattern: '^_', caughtErrors: 'none' }],
      'no-restricted-syntax': ['error', ...transport],
    },
  },
  // The transport itself, its own test, the fake native side that stands where
  // the window's handler stands, and the browser tests on the far side of it.
  {
    files: ['core/bridge.ts', 'core/bridge.test.ts', 'testing/fakeNative.ts', 'e2e/**'],
    rules: { 'no-restricted-syntax': 'off' },
  },
  ...folders.map((folder) => ({
    files: [`${folder}/**/*.{ts,tsx}`],
    ignores: ['**/*.test.{ts,tsx}'],
    rules: { 'no-restricted-imports': ['error', { patterns: boundaries(folder, { tests: folder === 'testing' }) }] },
  })),
  // Tests keep the same floors and may use testing/.
  ...folders.map((folder) => ({
    files: [`${folder}/**/*.test.{ts,tsx}`],
    rules: { 'no-restricted-imports': ['error', { patterns: boundaries(folder, { tests: true }) }] },
  })),
  // The word list's document lives outside any view: it takes the pure word
  // rules of its folder, never a view of the editor, nor React.
  {
    files: ['editor/document/**/*.{ts,tsx}'],
    ignores: ['**/*.test.{ts,tsx}'],
    rules: {
      'no-restricted-imports': [
        'error',
        {
          patterns: [
            ...boundaries('editor', { tests: false }),
            { regex: '^\\.\\./(?!\\.\\./).+', message: documentMessage },
            { regex: '^react(-dom)?(/.*)?$', message: documentMessage },
          ],
        },
      ],
    },
  },
  ...editorViewRules,
  // Browser tests run in node, on the far side of the page: they may take a
  // pure module (the sample record) without the React tree behind its face.
  { files: ['e2e/**'], rules: { 'no-restricted-imports': 'off' } },
  {
    files: ['*.{ts,tsx}'],
    ignores: ['test-setup.ts', '*.config.ts'],
    rules: { 'no-restricted-imports': ['error', { patterns: [{ regex: `^\\./(${withFaces.join('|')})/.+`, message: 'Import another folder through its face (its index.ts), not its inner files.' }] }] },
  },
);
