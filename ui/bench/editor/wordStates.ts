// The word states a playhead gives a segment, reduced to what the benchmark
// needs to restyle like the 100-ms tick does: the word under the playhead is
// active, confirmed words are heard, the rest plain.

import type { FixtureWord } from '../../editor/document/wordFixtures';
import type { WordState } from '../../editor/document/segmentModel';

export function wordStatesAt(words: readonly FixtureWord[], t: number, heardOn: boolean): WordState[] {
  return words.map((word) => (word.start <= t && t < word.end ? 'active' : heardOn && word.confirmed ? 'heard' : 'plain'));
}
