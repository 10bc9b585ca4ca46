// The text a failure is shown or stored with: the reason its source gave.
// Native commands reject with their error text, which for a refused HTTP call
// ends with the service's answer ("…: 401 Unauthorized - {"detail":"…"}");
// page code throws Errors, whose stack is for the console, not for a row or
// a banner; a few callers hand on whatever a service answered.

/** The fields a service's error answer keeps its reason in, in the order they are read. */
const REASON_FIELDS = ['detail', 'error', 'message', 'msg'] as const;
/** Nested answers deeper than this are shown as they are. */
const MAX_DEPTH = 4;
/** Openings of an embedded answer tried before the text is kept as it is. */
const MAX_OPENINGS = 8;

const isRecord = (value: unknown): value is Record<string, unknown> => typeof value === 'object' && value !== null && !Array.isArray(value);

/** The reason a parsed answer carries, or null when it names none. */
function reasonIn(value: unknown, depth: number): string | null {
  if (depth > MAX_DEPTH) return null;
  if (typeof value === 'string') return value.trim() === '' ? null : reducedText(value, depth + 1);
  if (typeof value === 'number' || typeof value === 'boolean') return String(value);
  if (value instanceof Error) return reasonIn(value.message, depth + 1);
  if (Array.isArray(value)) {
    const reasons = value.map((item) => reasonIn(item, depth + 1)).filter((reason): reason is string => reason !== null);
    return reasons.length > 0 ? reasons.join('; ') : null;
  }
  if (!isRecord(value)) return null;
  for (const field of REASON_FIELDS) {
    const reason = reasonIn(value[field], depth + 1);
    if (reason !== null) return reason;
  }
  return null;
}

/**
 * A text as it is, except that an error answer in JSON, the whole text or its
 * end after the caller's own words, is replaced by the reason it carries.
 */
function reducedText(text: string, depth: number): string {
  const trimmed = text.trimEnd();
  if (!trimmed.endsWith('}')) return text;
  let opening = trimmed.indexOf('{');
  for (let tries = 0; opening >= 0 && tries < MAX_OPENINGS; tries += 1) {
    let parsed: unknown;
    try {
      parsed = JSON.parse(trimmed.slice(opening));
    } catch {
      opening = trimmed.indexOf('{', opening + 1);
      continue;
    }
    const reason = isRecord(parsed) ? reasonIn(parsed, depth) : null;
    return reason === null ? text : `${trimmed.slice(0, opening)}${reason}`;
  }
  return text;
}

/**
 * The failure's own reason: an Error's message (never its stack), a text as
 * it is, an error answer reduced to its `detail`, `error` or `message`; an
 * object that names no reason is shown as its JSON, never "[object Object]".
 */
export function failureText(reason: unknown): string {
  if (typeof reason === 'string') return reducedText(reason, 0);
  if (reason instanceof Error) return reason.message ? reducedText(reason.message, 0) : reason.name;
  if (reason === null || reason === undefined || typeof reason !== 'object') return String(reason);
  const named = reasonIn(reason, 0);
  if (named !== null) return named;
  try {
    return JSON.stringify(reason) ?? String(reason);
  } catch {
    return String(reason);
  }
}
