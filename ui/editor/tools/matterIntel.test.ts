import { describe, expect, it } from 'vitest';
import {
  analysisExcerpt,
  analysisText,
  deriveMatterFields,
  EXCERPT_MARKER,
  type MatterEntities,
  type MatterIntel,
  matterTextHash,
  mergeAnalysis,
  parseMatterEntities,
  readCaseFacts,
  researchSearchUrl,
  withField,
} from './matterIntel';

describe('reading the case facts', () => {
  it('reads the labelled lines of the import and keeps them beside an edit as one JSON object', () => {
    const facts = readCaseFacts('Judge: Smith J\nKnown Speakers: A, B\nno label here\n: empty label\nNote: a: b ');
    expect(facts).toEqual({ judge: 'Smith J', knownspeakers: 'A, B', note: 'a: b' });
    const fields = deriveMatterFields(facts, null);
    expect(fields.judge).toBe('Smith J');
    expect(fields.knownSpeakers).toEqual(['A', 'B']);

    const stored = JSON.parse(JSON.stringify(withField(facts, 'court', '  Local Court  '))) as Record<string, unknown>;
    expect(stored).toEqual({ judge: 'Smith J', knownspeakers: 'A, B', note: 'a: b', court: 'Local Court' });
    expect(withField(stored, 'court', '   ')).toEqual({ judge: 'Smith J', knownspeakers: 'A, B', note: 'a: b' });
  });

  it.each([
    ['empty text', ''],
    ['null', null],
    ['a JSON list', '[1,2]'],
    ['a JSON number', '42'],
    ['a JSON text', '"Judge: X"'],
  ])('reads %s as no facts', (_name, text) => expect(readCaseFacts(text)).toEqual({}));

  it('takes a JSON object unchanged', () => {
    expect(readCaseFacts('{"court":"Local Court","extra":{"x":1}}')).toEqual({ court: 'Local Court', extra: { x: 1 } });
  });
});

describe('the derived fields', () => {
  it('looks each key up exactly, then case-insensitively, counting only usable values', () => {
    const fields = deriveMatterFields(
      {
        court: '  ',
        COURTNAME: 'Supreme Court',
        judge: { name: 'never an object' },
        JudicialOfficer: 'Brown DCJ',
        crown: 7,
        defense: ['Mr Patel', ' ', { x: 1 }, 'Ms Ng'],
      },
      null,
    );
    expect(fields).toMatchObject({ court: 'Supreme Court', judge: 'Brown DCJ', prosecutor: '7', defence: 'Mr Patel, Ms Ng', matter: '' });
  });

  it("takes the transcript's case title for the matter before any key", () => {
    expect(deriveMatterFields({ matter: 'R v Jones' }, '  R v Smith ').matter).toBe('R v Smith');
    expect(deriveMatterFields({ matter: 'R v Jones' }, '  ').matter).toBe('R v Jones');
    expect(deriveMatterFields({ defendant: 'Jones' }, null)).toMatchObject({ matter: 'Jones', defence: 'Jones' });
  });

  it('takes the known speakers from the first key that has some, else the first eight names of the analysis', () => {
    const names = ['N1', 'N2', 'N3', 'N4', 'N5', 'N6', 'N7', 'N8', 'N9'];
    const ai = { generatedAt: '', sourceWordCount: 0, sourceTextHash: '', names };
    expect(deriveMatterFields({ knownSpeakers: [' A ', '', 3], known_speakers: 'X' }, null).knownSpeakers).toEqual(['A']);
    expect(deriveMatterFields({ knownSpeakers: [], known_speakers: 'X, Y' }, null).knownSpeakers).toEqual(['X', 'Y']);
    expect(deriveMatterFields({ aiMatterIntel: ai }, null).knownSpeakers).toEqual(names.slice(0, 8));
    expect(deriveMatterFields({ ai_matter_intel: ai }, null).ai).toEqual(ai);
    expect(deriveMatterFields({ aiMatterIntel: 'text' }, null).ai).toBeNull();
  });
});

describe('the analysed text', () => {
  it.each([
    ['the full text', { fullText: ' full ', renderedText: 'rendered', rawJson: null }, 'full'],
    ['the rendered text', { fullText: '  ', renderedText: 'rendered', rawJson: null }, 'rendered'],
    ['the raw full text', { fullText: null, renderedText: null, rawJson: '{"fullText":" raw ","words":[{"word":"w"}]}' }, 'raw'],
    ['the raw words', { fullText: null, renderedText: null, rawJson: '{"words":[{"word":" a "},{"text":"b"},{"word":""},{}]}' }, 'a b'],
    ['a bare word list', { fullText: null, renderedText: null, rawJson: '[{"word":"All"},{"word":"rise"}]' }, 'All rise'],
    ['unreadable JSON', { fullText: null, renderedText: null, rawJson: '{' }, ''],
  ])('is %s', (_name, record, text) => expect(analysisText(record)).toBe(text));
});

describe('the text hash', () => {
  it.each([
    ['', '811c9dc5'],
    ['a', 'e40c292c'],
    ['foobar', 'bf9cf968'],
  ])('of %j is %s', (text, hash) => expect(matterTextHash(text)).toBe(hash));

  it('covers the first 8192 UTF-16 code units only', () => {
    const head = 'é'.repeat(8192);
    expect(matterTextHash(`${head}tail`)).toBe(matterTextHash(head));
    expect(matterTextHash(`${head.slice(1)}x`)).not.toBe(matterTextHash(head));
    // Without leading zeros: a hash below 0x10000000 has fewer than eight digits.
    expect(matterTextHash('')).toMatch(/^[0-9a-f]{1,8}$/);
  });
});

describe('the excerpt', () => {
  it('sends text of up to 14,000 characters whole and longer text as head, marker and tail', () => {
    const whole = 'x'.repeat(14000);
    expect(analysisExcerpt(whole)).toBe(whole);
    const long = 'h'.repeat(9100) + 'm'.repeat(701) + 't'.repeat(4200);
    expect(analysisExcerpt(long)).toBe('h'.repeat(9100) + EXCERPT_MARKER + 't'.repeat(4200));
    expect(EXCERPT_MARKER).toBe('\n\n[… middle omitted for length …]\n\n');
  });
});

describe('the extraction reply', () => {
  it('reads a fenced json block, trimming texts and cutting the lists', () => {
    const body = {
      court: ' District Court ',
      judge: null,
      matter: '',
      names: [...Array.from({ length: 30 }, (_, i) => `Name ${i}`), 5, ' '],
      locations: Array.from({ length: 20 }, (_, i) => `Place ${i}`),
    };
    const parsed = parseMatterEntities(`Here it is:\n\`\`\`json\n${JSON.stringify(body)}\n\`\`\`\nand more \`\`\`{}\`\`\``);
    expect(parsed).toMatchObject({ court: 'District Court', judge: null, matter: null, prosecutor: null, defence: null });
    expect(parsed.names).toHaveLength(24);
    expect(parsed.locations).toHaveLength(16);
    expect(parseMatterEntities('```\n{"judge":"Smith J"}\n```').judge).toBe('Smith J');
    expect(parseMatterEntities(' {"defence":"Mr Patel"} ').defence).toBe('Mr Patel');
  });

  it.each([
    ['a numeric court', '{"court": 3}', 'The extraction reply\'s "court" is not a text'],
    ['a list for a judge', '{"judge": ["a"]}', 'The extraction reply\'s "judge" is not a text'],
    ['no JSON', 'I could not find anything', 'The extraction reply is not JSON'],
    ['a JSON list', '[]', 'The extraction reply is not a JSON object'],
  ])('fails on %s', (_name, reply, message) => expect(() => parseMatterEntities(reply)).toThrow(message));
});

describe('merging an analysis into the facts', () => {
  const intel: MatterIntel = { generatedAt: '2026-01-01T00:00:00.000Z', sourceWordCount: 3, sourceTextHash: 'abc' };
  const found: MatterEntities = {
    court: 'District Court',
    judge: 'Smith J',
    matter: 'R v Jones',
    prosecutor: 'Ms Lee',
    defence: 'Mr Patel',
    names: ['B', 'C'],
    locations: ['Brisbane'],
  };

  it('fills only the facts without a value, adds names to the known speakers and takes the locations', () => {
    const merged = mergeAnalysis({ courtName: 'Local Court', crown: 'DPP', knownSpeakers: ['A', 'B'], other: 1 }, intel, found, null);
    expect(merged).toEqual({
      courtName: 'Local Court',
      crown: 'DPP',
      other: 1,
      aiMatterIntel: intel,
      judge: 'Smith J',
      matter: 'R v Jones',
      defence: 'Mr Patel',
      knownSpeakers: ['A', 'B', 'C'],
      locations: ['Brisbane'],
    });
  });

  it("leaves the matter alone when the transcript has a case title, and a failed extraction adds only the analysis", () => {
    expect(mergeAnalysis({}, intel, found, 'R v Smith').matter).toBeUndefined();
    expect(mergeAnalysis({ knownSpeakers: 'A, B' }, intel, null, null)).toEqual({ knownSpeakers: 'A, B', aiMatterIntel: intel });
    const many = { ...found, names: Array.from({ length: 24 }, (_, i) => `N${i}`) };
    expect(mergeAnalysis({ knownSpeakers: 'not a list' }, intel, many, null).knownSpeakers).toHaveLength(24);
  });
});

describe('the research search address', () => {
  it.each([
    [null, 'R v Smith & Co', 'https://duckduckgo.com/?q=R%20v%20Smith%20%26%20Co'],
    ['  ', 'a/b?c', 'https://duckduckgo.com/?q=a%2Fb%3Fc'],
    ['http://search.test/find?x=1&q={query}', 'Smith J', 'http://search.test/find?x=1&q=Smith%20J'],
  ])('from the template %j', (template, query, url) => expect(researchSearchUrl(template, query)).toBe(url));

  it.each([
    ['javascript:alert(1)//{query}', 'is not an http or https address'],
    ['file:///etc/{query}', 'is not an http or https address'],
    ['search {query}', 'is not a web address'],
    ['https://search.test/', 'has no {query}'],
  ])('refuses %s', (template, message) => expect(() => researchSearchUrl(template, 'q')).toThrow(message));
});
