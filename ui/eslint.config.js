// Lint of the page: the recommended JavaScript and TypeScript rules, and the
// boundaries of ui/ (see README.md):
// - only core/bridge.ts touches the native transport (the window's message
//   handler, the bridge's /invoke endpoint and its event stream);
// - a feature folder imports core/, components/ and the face (index.ts) of
//   another feature, never its inner files; core/ and components/ import no feature;
// - testing/ is for tests only.
import js from '@eslint/js';
import tseslint from 'typescript-eslint';

const features = ['editor', 'import', 'library', 'playback', 'recipes', 'review', 'settings', 'shell', 'store', 'sync', 'testing'];
const featureGroup = features.join('|');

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

// The inner files of every feature but `own`, reached from a file one folder down.
const innerFilesOfOthers = (own) => ({
  regex: `^\\.\\./(${features.filter((f) => f !== own).join('|')})/.+`,
  message: 'Import another feature through its face (its index.ts), not its inner files.',
});
const testingOutsideTests = { regex: `^\\.\\.?/(\\.\\./)*testing(/.*)?$`, message: 'testing/ is for tests only.' };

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
  ...features.map((feature) => ({
    files: [`${feature}/**/*.{ts,tsx}`],
    ignores: ['**/*.test.{ts,tsx}', 'testing/**'],
    rules: { 'no-restricted-imports': ['error', { patterns: [innerFilesOfOthers(feature), testingOutsideTests] }] },
  })),
  {
    files: ['**/*.test.{ts,tsx}', 'testing/**'],
    rules: { 'no-restricted-imports': ['error', { patterns: [innerFilesOfOthers('testing')] }] },
  },
  // Browser tests run in node, on the far side of the page: they may take a
  // pure module (the sample record) without the React tree behind its face.
  { files: ['e2e/**'], rules: { 'no-restricted-imports': 'off' } },
  {
    files: ['core/**/*.{ts,tsx}', 'components/**/*.{ts,tsx}'],
    ignores: ['**/*.test.{ts,tsx}'],
    rules: {
      'no-restricted-imports': ['error', { patterns: [{ regex: `^\\.\\./(${featureGroup})(/.*)?$`, message: 'core/ and components/ import no feature.' }] }],
    },
  },
  {
    files: ['*.{ts,tsx}'],
    ignores: ['test-setup.ts', '*.config.ts'],
    rules: { 'no-restricted-imports': ['error', { patterns: [{ regex: `^\\./(${featureGroup})/.+`, message: 'Import the feature through its face (its index.ts).' }] }] },
  },
);
