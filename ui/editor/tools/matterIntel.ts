// The matter's case facts and the language model's analysis of them, as pure
// rules: reading the stored facts, the fields shown, the text analysed, its
// hash and excerpt, the extraction reply, the merge into the facts and the
// research search address.

import { z } from 'zod';
import type { Transcript } from '../../core/commandTypes';
import { failureText } from '../../core/failureText';
import { readCaseFacts, readRawTranscript } from '../../core/records';

/** The facts in either stored form, as the record readers take them. */
export { readCaseFacts };

/** The case facts: the transcript's case-metadata text read into an object. */
export type CaseFacts = Record<string, unknown>;

/** The analysis stored under `aiMatterIntel`. */
export interface MatterIntel {
  generatedAt: string;
  sourceWordCount: number;
  sourceTextHash: string;
  summary?: string;
  summaryError?: string;
  names?: string[];
  locations?: string[];
  courtSuggested?: string | null;
  judgeSuggested?: string | null;
  matterSuggested?: string | null;
  prosecutorSuggested?: string | null;
  defenceSuggested?: string | null;
  entitiesError?: string;
}

/** The fields the panel shows and edits. */
export interface MatterFields {
  court: string;
  judge: string;
  matter: string;
  prosecutor: string;
  defence: string;
  knownSpeakers: string[];
  ai: MatterIntel | null;
}

/** The fields a user edits, by the key each is stored under. */
export type EditableMatterField = 'court' | 'judge' | 'matter' | 'prosecutor' | 'defence';

/** What the extraction request answers, read. */
export interface MatterEntities {
  court: string | null;
  judge: string | null;
  matter: string | null;
  prosecutor: string | null;
  defence: string | null;
  names: string[];
  locations: string[];
}

export const AUTO_ANALYSIS_MIN_CHARS = 120;
export const REQUESTED_ANALYSIS_MIN_CHARS = 80;
export const EXCERPT_LIMIT = 14000;
export const EXCERPT_HEAD = 9100;
export const EXCERPT_TAIL = 4200;
export const EXCERPT_MARKER = '\n\n[… middle omitted for length …]\n\n';
export const HASH_PREFIX_LENGTH = 8192;
export const MAX_NAMES = 24;
export const MAX_LOCATIONS = 16;
export const MATTER_SYNC_DELAY_MS = 4000;
export const KNOWN_SPEAKERS_FROM_NAMES = 8;

export const SUMMARY_STEP_ID = 'matter-intel-summary';
export const ENTITIES_STEP_ID = 'matter-intel-entities';
export const NOT_ENOUGH_TEXT = 'Not enough transcript text to analyse yet.';

/** The web search the panel's "Research search" opens: a settings key holding a template. */
export const RESEARCH_SEARCH_SETTING = 'matter.researchSearchUrl';
export const RESEARCH_QUERY_PLACEHOLDER = '{query}';
export const DEFAULT_RESEARCH_SEARCH_URL = 'https://duckduckgo.com/?q={query}';

export const SUMMARY_SYSTEM_PROMPT = `You are an expert Australian court transcript analyst.

Summarise the following transcript excerpt for a proofreader opening a matter. Use Australian English spelling and conventions (e.g. Honour, Crown Prosecutor, committal, indictment, bail, mention, directions hearing).

Write 2–4 short paragraphs covering:
- What type of proceeding this appears to be (if identifiable)
- Main topics, charges, or issues discussed
- Key procedural moments (adjournments, rulings, witness examinations) only if clearly present
- Anything a reviewer should watch for (names, dates, exhibits) without inventing facts

Do not quote long passages. Do not invent names, courts, or outcomes not supported by the text. If the excerpt is too fragmentary, say so briefly.

Return plain text only — no JSON, no markdown headings.`;

export const ENTITIES_SYSTEM_PROMPT = `You are an expert Australian court transcript analyst.

From the transcript excerpt, extract structured matter metadata. Use Australian court naming (e.g. "Supreme Court of New South Wales", "District Court of Queensland", "Magistrates Court", "Coroners Court", "Children's Court").

Return ONLY valid JSON (no markdown fences) with this exact shape:
{
  "court": string | null,
  "judge": string | null,
  "matter": string | null,
  "prosecutor": string | null,
  "defence": string | null,
  "names": string[],
  "locations": string[]
}

Rules:
- "court": formal court name if stated or strongly implied; else null
- "judge": judicial officer name/title if stated (e.g. "Smith J", "Her Honour Judge …"); else null
- "matter": short matter title / defendant / listing title if identifiable; else null
- "prosecutor" / "defence": Crown or defence counsel labels if clearly identified; else null
- "names": people mentioned (witnesses, parties, counsel) — dedupe, max 24
- "locations": places, suburbs, venues, courts — dedupe, max 16
- Prefer null over guessing. Australian spelling.`;

const isPlainObject = (value: unknown): value is Record<string, unknown> =>
  typeof value === 'object' && value !== null && !Array.isArray(value);

const nonBlank = (value: unknown): value is string => typeof value === 'string' && value.trim() !== '';

/** A value as shown: a trimmed text, number or boolean, or a list's usable values joined; '' when none. */
function usableText(value: unknown): string {
  if (typeof value === 'string' || typeof value === 'number' || typeof value === 'boolean') return String(value).trim();
  if (Array.isArray(value)) {
    return value
      .filter((part) => typeof part === 'string' || typeof part === 'number' || typeof part === 'boolean')
      .map(usableText)
      .filter((part) => part !== '')
      .join(', ');
  }
  return '';
}

/** The first usable value under the keys in order, each tried by exact name and then case-insensitively. */
export function lookupFact(facts: CaseFacts, keys: readonly string[]): string {
  for (const key of keys) {
    const exact = usableText(facts[key]);
    if (exact !== '') return exact;
    const lower = key.toLowerCase();
    for (const [name, value] of Object.entries(facts)) {
      if (name === key || name.toLowerCase() !== lower) continue;
      const text = usableText(value);
      if (text !== '') return text;
    }
  }
  return '';
}

export const FIELD_KEYS: Record<EditableMatterField, readonly string[]> = {
  court: ['court', 'courtName', 'place', 'places', 'location'],
  judge: ['judge', 'judicialOfficer'],
  matter: ['matter', 'caseTitle', 'defendant', 'case'],
  prosecutor: ['prosecutor', 'crown', 'crownProsecutor'],
  defence: ['defence', 'defense', 'defendant'],
};

/** The stored analysis, under either key, when it is an object. */
export function readMatterIntel(facts: CaseFacts): MatterIntel | null {
  for (const key of ['aiMatterIntel', 'ai_matter_intel']) {
    const value = facts[key];
    if (isPlainObject(value)) return value as unknown as MatterIntel;
  }
  return null;
}

function speakerList(value: unknown): string[] {
  if (Array.isArray(value)) return value.filter(nonBlank).map((entry) => entry.trim());
  if (typeof value === 'string') return value.split(',').map((entry) => entry.trim()).filter((entry) => entry !== '');
  return [];
}

export function deriveMatterFields(facts: CaseFacts, caseTitle: string | null | undefined): MatterFields {
  const ai = readMatterIntel(facts);
  let knownSpeakers: string[] = [];
  for (const key of ['knownSpeakers', 'known_speakers', 'knownspeakers']) {
    knownSpeakers = speakerList(facts[key]);
    if (knownSpeakers.length > 0) break;
  }
  if (knownSpeakers.length === 0 && Array.isArray(ai?.names)) {
    knownSpeakers = ai.names.filter(nonBlank).slice(0, KNOWN_SPEAKERS_FROM_NAMES);
  }
  return {
    court: lookupFact(facts, FIELD_KEYS.court),
    judge: lookupFact(facts, FIELD_KEYS.judge),
    matter: nonBlank(caseTitle) ? caseTitle.trim() : lookupFact(facts, FIELD_KEYS.matter),
    prosecutor: lookupFact(facts, FIELD_KEYS.prosecutor),
    defence: lookupFact(facts, FIELD_KEYS.defence),
    knownSpeakers,
    ai,
  };
}

/** The facts with one edited field: a trimmed non-empty value written under its key, an empty one removed. */
export function withField(facts: CaseFacts, field: EditableMatterField, value: string): CaseFacts {
  const next = { ...facts };
  const trimmed = value.trim();
  if (trimmed === '') delete next[field];
  else next[field] = trimmed;
  return next;
}

/** The suggestion of a field in the stored analysis, when there is one. */
export function suggestionFor(ai: MatterIntel | null, field: EditableMatterField): string | null {
  const value = ai?.[`${field}Suggested`];
  return nonBlank(value) ? value.trim() : null;
}

/** The text analysed: the full text, else the rendered text, else the words of the raw JSON; trimmed. */
export function analysisText(transcript: Pick<Transcript, 'fullText' | 'renderedText' | 'rawJson'>): string {
  if (nonBlank(transcript.fullText)) return transcript.fullText.trim();
  if (nonBlank(transcript.renderedText)) return transcript.renderedText.trim();
  if (!nonBlank(transcript.rawJson)) return '';
  const { fullText, words } = readRawTranscript(transcript.rawJson);
  if (nonBlank(fullText)) return fullText.trim();
  if (!words) return '';
  return words
    .map((word) => (isPlainObject(word) ? (nonBlank(word.word) ? word.word : nonBlank(word.text) ? word.text : '') : '').trim())
    .filter((word) => word !== '')
    .join(' ');
}

/** FNV-1a (32 bits) over the first 8192 UTF-16 code units, in lower-case hexadecimal. */
export function matterTextHash(text: string): string {
  let hash = 2166136261;
  const end = Math.min(text.length, HASH_PREFIX_LENGTH);
  for (let i = 0; i < end; i += 1) {
    hash = Math.imul(hash ^ text.charCodeAt(i), 16777619) >>> 0;
  }
  return hash.toString(16);
}

/** Text within the limit whole; longer text as its head, the marker and its tail. */
export function analysisExcerpt(text: string): string {
  if (text.length <= EXCERPT_LIMIT) return text;
  return text.slice(0, EXCERPT_HEAD) + EXCERPT_MARKER + text.slice(text.length - EXCERPT_TAIL);
}

export const wordCount = (text: string) => text.split(/\s+/).filter((word) => word !== '').length;

const textList = (value: unknown, limit: number) =>
  Array.isArray(value) ? value.filter(nonBlank).map((entry) => entry.trim()).slice(0, limit) : [];

// A field the model may leave out or set to null; anything but text there is a fault of the reply.
const replyField = z.string().nullish();

/** What the extraction asks the model for; the lists are read leniently, the single fields strictly. */
const MatterReplySchema = z.object({
  court: replyField,
  judge: replyField,
  matter: replyField,
  prosecutor: replyField,
  defence: replyField,
  names: z.unknown().optional(),
  locations: z.unknown().optional(),
});

const replyText = (value: string | null | undefined) => (value == null || value.trim() === '' ? null : value.trim());

/** The extraction reply read; throws with the reason when it does not parse or a field is no text. */
export function parseMatterEntities(reply: string): MatterEntities {
  const fenced = /```(?:json)?([\s\S]*?)```/i.exec(reply);
  const body = (fenced ? fenced[1] : reply).trim();
  let parsed: unknown;
  try {
    parsed = JSON.parse(body);
  } catch (failure) {
    throw new Error(`The extraction reply is not JSON: ${failureText(failure)}`, { cause: failure });
  }
  const read = MatterReplySchema.safeParse(parsed);
  if (!read.success) {
    // The fields are checked in the order of the schema, so the first fault named is the first field's.
    const field = read.error.issues[0]?.path[0];
    throw new Error(field === undefined ? 'The extraction reply is not a JSON object' : `The extraction reply's "${String(field)}" is not a text`);
  }
  const fields = read.data;
  return {
    court: replyText(fields.court),
    judge: replyText(fields.judge),
    matter: replyText(fields.matter),
    prosecutor: replyText(fields.prosecutor),
    defence: replyText(fields.defence),
    names: textList(fields.names, MAX_NAMES),
    locations: textList(fields.locations, MAX_LOCATIONS),
  };
}

/** The stored analysis from the two requests' outcomes. */
export function buildMatterIntel(
  text: string,
  summary: PromiseSettledResult<string>,
  entities: PromiseSettledResult<MatterEntities>,
  now: Date,
): MatterIntel {
  const intel: MatterIntel = { generatedAt: now.toISOString(), sourceWordCount: wordCount(text), sourceTextHash: matterTextHash(text) };
  if (summary.status === 'fulfilled') intel.summary = summary.value;
  else intel.summaryError = failureText(summary.reason);
  if (entities.status === 'fulfilled') {
    const found = entities.value;
    intel.names = found.names;
    intel.locations = found.locations;
    intel.courtSuggested = found.court;
    intel.judgeSuggested = found.judge;
    intel.matterSuggested = found.matter;
    intel.prosecutorSuggested = found.prosecutor;
    intel.defenceSuggested = found.defence;
  } else {
    intel.entitiesError = failureText(entities.reason);
  }
  return intel;
}

/**
 * The facts after an analysis: the analysis stored, and from a successful
 * extraction each suggestion filled in only where the facts have no value,
 * the names added to the known speakers and the locations taken. A
 * transcript's case title is never replaced.
 */
export function mergeAnalysis(facts: CaseFacts, intel: MatterIntel, entities: MatterEntities | null, caseTitle: string | null | undefined): CaseFacts {
  const next: CaseFacts = { ...facts, aiMatterIntel: intel };
  if (!entities) return next;
  const empty = (...keys: string[]) => lookupFact(facts, keys) === '';
  if (entities.court && empty('court', 'courtName')) next.court = entities.court;
  if (entities.judge && empty('judge')) next.judge = entities.judge;
  if (entities.matter && !nonBlank(caseTitle) && empty('matter', 'case')) next.matter = entities.matter;
  if (entities.prosecutor && empty('prosecutor', 'crown')) next.prosecutor = entities.prosecutor;
  if (entities.defence && empty('defence', 'defense')) next.defence = entities.defence;
  if (entities.names.length > 0) {
    const existing: unknown[] = Array.isArray(facts.knownSpeakers) ? facts.knownSpeakers : [];
    next.knownSpeakers = [...new Set([...existing, ...entities.names])].slice(0, MAX_NAMES);
  }
  if (entities.locations.length > 0) next.locations = entities.locations;
  return next;
}

/** The research query: the court, judge, matter, prosecutor and defence that have a value. */
export const researchQuery = (fields: MatterFields) =>
  [fields.court, fields.judge, fields.matter, fields.prosecutor, fields.defence].filter((part) => part !== '').join(' ');

/**
 * The search address from the stored template (the default when blank): the
 * query URL-encoded in place of "{query}"; only http and https addresses.
 */
export function researchSearchUrl(template: string | null | undefined, query: string): string {
  const chosen = nonBlank(template) ? template.trim() : DEFAULT_RESEARCH_SEARCH_URL;
  if (!chosen.includes(RESEARCH_QUERY_PLACEHOLDER)) {
    throw new Error(`The research search address "${chosen}" has no ${RESEARCH_QUERY_PLACEHOLDER} for the search words`);
  }
  const address = chosen.split(RESEARCH_QUERY_PLACEHOLDER).join(encodeURIComponent(query));
  let url: URL;
  try {
    url = new URL(address);
  } catch {
    throw new Error(`The research search address "${chosen}" is not a web address`);
  }
  if (url.protocol !== 'http:' && url.protocol !== 'https:') {
    throw new Error(`The research search address "${chosen}" is not an http or https address`);
  }
  return url.href;
}

const two = (n: number) => String(n).padStart(2, '0');

/** "YYYY-MM-DD HH:MM:SS" in local time, whatever the user's locale; null when the text is no time. */
export function formatLocalDateTime(iso: string | null | undefined): string | null {
  if (typeof iso !== 'string' || iso.trim() === '') return null;
  const at = new Date(iso);
  if (Number.isNaN(at.getTime())) return null;
  return `${at.getFullYear()}-${two(at.getMonth() + 1)}-${two(at.getDate())} ${two(at.getHours())}:${two(at.getMinutes())}:${two(at.getSeconds())}`;
}
