// Sums the suites' reports into one line "N passed, N failed" and exits
// non-zero when anything failed or a suite left no report.
import { existsSync, readFileSync } from 'node:fs';
import { join } from 'node:path';

const dir = process.argv[2];
let passed = 0;
let failed = 0;
let skipped = 0;
// Names of what failed, with the head of each reason, printed just above the
// summary so a log's tail shows why.
const failures = [];
const REASON_LINES = 8;
const REASON_WIDTH = 300;

function reasonOf(messages) {
  const lines = (messages ?? []).join('\n').split('\n').filter((line) => line.trim() !== '');
  return lines.slice(0, REASON_LINES).map((line) => `\n    ${line.slice(0, REASON_WIDTH)}`).join('');
}

const XML_ENTITIES = { '&lt;': '<', '&gt;': '>', '&quot;': '"', '&apos;': "'", '&amp;': '&' };

// A native test's own lines that say what failed (gtest's "Failure", a
// script's "FAILED"), or its output's last lines when none does.
function failedLinesOf(body) {
  const out = (body.match(/<system-out>([\s\S]*?)<\/system-out>/)?.[1] ?? '').replace(/&(lt|gt|quot|apos|amp);/g, (e) => XML_ENTITIES[e]);
  const lines = out.split('\n');
  const said = lines.filter((line) => /FAILED|Failure\b|timed out/.test(line) && !/^\[  FAILED  \] \d+ test/.test(line));
  return (said.length > 0 ? said : lines.filter((line) => line.trim() !== '').slice(-REASON_LINES)).join('\n');
}

function missing(name) {
  console.error(`summary: ${name} left no report; counted as one failure`);
  failed += 1;
}

for (const name of ['ctest.xml', 'ctest-asan.xml']) {
  const junit = join(dir, name);
  if (!existsSync(junit)) {
    missing(name);
    continue;
  }
  const xml = readFileSync(junit, 'utf8');
  const suite = xml.match(/<testsuite\b[^>]*>/)?.[0] ?? '';
  const attr = (key) => Number(suite.match(new RegExp(`\\b${key}="(\\d+)"`))?.[1] ?? 0);
  const total = attr('tests');
  const fails = attr('failures') + attr('errors');
  const skips = attr('skipped') + attr('disabled');
  failed += fails;
  skipped += skips;
  passed += total - fails - skips;
  for (const m of xml.matchAll(/<testcase\b[^>]*\bname="([^"]*)"[^>]*\bstatus="fail"[^>]*>([\s\S]*?)<\/testcase>/g)) {
    failures.push(`${name}: ${m[1]}${reasonOf([failedLinesOf(m[2])])}`);
  }
}

for (const name of ['vitest.json', 'e2e.json', 'webkit.json']) {
  const file = join(dir, name);
  if (!existsSync(file)) {
    missing(name);
    continue;
  }
  const report = JSON.parse(readFileSync(file, 'utf8'));
  passed += report.numPassedTests ?? 0;
  failed += (report.numFailedTests ?? 0) + (report.numRuntimeErrorTestSuites ?? 0);
  skipped += (report.numPendingTests ?? 0) + (report.numTodoTests ?? 0);
  if (report.success === false && !report.numFailedTests && !report.numRuntimeErrorTestSuites) failed += 1;
  for (const suite of report.testResults ?? []) {
    const file = suite.name?.replace(/^.*\/ui\//, '') ?? '?';
    if (suite.status === 'failed' && !(suite.assertionResults ?? []).some((t) => t.status === 'failed')) {
      failures.push(`${name}: ${file}:${reasonOf([suite.message ?? ''])}`);
    }
    for (const test of suite.assertionResults ?? []) {
      if (test.status === 'failed') failures.push(`${name}: ${file} > ${test.fullName ?? test.title}${reasonOf(test.failureMessages)}`);
    }
  }
}

// The lint is one suite: one pass or one failure.
const lint = join(dir, 'lint.json');
if (!existsSync(lint)) missing('lint.json');
else if (JSON.parse(readFileSync(lint, 'utf8')).success === true) passed += 1;
else {
  failed += 1;
  failures.push('lint.json: eslint reported problems');
}

for (const line of failures) console.log(`FAILED ${line}`);
const tail = skipped ? `, ${skipped} skipped` : '';
console.log(`${passed} passed, ${failed} failed${tail}`);
process.exit(failed > 0 ? 1 : 0);
