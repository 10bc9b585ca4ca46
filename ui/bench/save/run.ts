// The page's main-thread work for a save of one edit, on hearings of 5,000,
// 10,000 and 30,000 words: the timing repair, the origins settled against the
// last save, the word JSON (kept for the unsaved check and sent), and the
// bridge's request up to the moment fetch takes it. Run in Node on the page's
// own modules, against its goal of 50 ms whatever the hearing's length.
//
//   npx tsx bench/save/run.ts   (KIV_BENCH_SAVES=15 widens or narrows a run)

import { performance } from 'node:perf_hooks';
import { createBridge } from '../../core/bridge';
import { repairWordTimings, settleTokenOrigins, wordsPayload } from '../../editor/document/proofreaderWords';
import { generateHearing } from '../../editor/document/wordFixtures';
import type { EditorWord } from '../../transcript';

const SAVES = Number(process.env.KIV_BENCH_SAVES ?? 15);
const GOAL_MS = 50;
const SIZES = [5_000, 10_000, 30_000];

const median = (values: readonly number[]) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];

// Words as a save stores them, each its own object, as read from the record.
function hearing(count: number): EditorWord[] {
  const { words } = generateHearing({ segments: Math.ceil(count / 15) });
  return words.slice(0, count).map((w) => ({
    word: w.word,
    start: w.start,
    end: w.end,
    punctuation: '',
    isFiller: false,
    isCorrected: false,
    speaker: w.speaker,
    channel: w.channel,
    confidence: w.confidence,
    tokenOrigin: w.tokenOrigin,
    confirmed: w.confirmed,
  }));
}

// The bridge of `kivaro --bridge`, with a fetch that takes the request and answers at once.
const bridge = createBridge({
  location: { search: '?token=bench' },
  fetch: async () => new Response('{"ok":true,"value":null}', { status: 200 }),
});

interface Cost {
  total: number;
  repair: number;
  origins: number;
  json: number;
  request: number;
}

// Words the listen trail marks in ten minutes of listening, shown without a save of their own.
const HEARD_WORDS = 1_500;

async function saveCost(count: number, afterListening: boolean): Promise<Cost> {
  let saved = hearing(count);
  const duration = saved[saved.length - 1].end + 1;
  wordsPayload(saved);
  const costs: Cost[] = [];
  for (let i = 0; i < SAVES + 2; i++) {
    // One key typed into a word of the hearing's first segment,
    const at = 10 + (i % 20);
    const edited = [...saved];
    edited[at] = { ...edited[at], word: `${edited[at].word}x` };
    // after listening from the middle of the hearing, when that is the case.
    if (afterListening) {
      const from = Math.floor(count / 2) + ((i * HEARD_WORDS) % Math.floor(count / 3));
      for (let k = from; k < Math.min(count, from + HEARD_WORDS); k++) {
        if (edited[k].confirmed !== true) edited[k] = { ...edited[k], confirmed: true, confirmedAt: '2026-12-18T01:00:00.000Z', confirmedAs: 'auto' };
      }
    }
    const started = performance.now();
    const repaired = repairWordTimings(edited, duration);
    const afterRepair = performance.now();
    const settled = settleTokenOrigins(saved, repaired);
    const afterOrigins = performance.now();
    const { fullTextPieces, rawJsonPieces } = wordsPayload(settled);
    const afterJson = performance.now();
    // As the page's save queue sends it: the texts in the pieces kept from the last save.
    const sent = bridge.invoke('update_transcript_data', { id: 't1' }, { fullText: fullTextPieces, rawJson: rawJsonPieces, renderedText: fullTextPieces });
    const ended = performance.now();
    costs.push({ total: ended - started, repair: afterRepair - started, origins: afterOrigins - afterRepair, json: afterJson - afterOrigins, request: ended - afterJson });
    await sent;
    saved = settled;
  }
  const kept = costs.slice(2);
  const of = (key: keyof Cost) => median(kept.map((cost) => cost[key]));
  return { total: of('total'), repair: of('repair'), origins: of('origins'), json: of('json'), request: of('request') };
}

async function main() {
  console.log(`save of one edit, main-thread ms (Node, the page's save path; median of ${SAVES}), goal ${GOAL_MS} ms`);
  for (const afterListening of [false, true]) {
    if (afterListening) console.log(`  the first save after listening (${HEARD_WORDS.toLocaleString('en-US')} words marked heard since the last one):`);
    for (const count of SIZES) {
      const cost = await saveCost(count, afterListening);
      const parts = (['repair', 'origins', 'json', 'request'] as const).map((key) => `${key} ${cost[key].toFixed(1)}`).join(', ');
      console.log(
        `  ${count.toLocaleString('en-US').padStart(6)} words  ${cost.total.toFixed(1).padStart(6)} ms  goal ${GOAL_MS} ms  ratio ${(cost.total / GOAL_MS).toFixed(2)}  (${parts})`,
      );
    }
  }
}

main().catch((error: unknown) => {
  console.error(error);
  process.exit(1);
});
