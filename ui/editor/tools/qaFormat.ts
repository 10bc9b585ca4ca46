// Rewriting transcript text as "Q." / "A." examination lines with the
// language model. The model is told to be very conservative; its reply is
// taken as it comes, trimmed, and nothing in it is checked or removed.
import { runLlm } from '../../recipes';

export interface FormatAsQaOptions {
  transcriptId?: string;
  modelVersion?: string;
}

export const QA_STEP_ID = 'qa-llm-format';

export const QA_SYSTEM_PROMPT = `You are a court transcriptionist assistant. Your task is to VERY CONSERVATIVELY detect and reformat only the most obvious Q&A sections where a witness is being formally examined.

Rules for Question and Answers:

The following format is adapted for the transcription:

Q.  [question]
A.  [answer]

Example:
Q.  What is your name?
A.  Tavrin.
Q.  Why are you here?
A.  I killed a man.

EXTREMELY STRICT CRITERIA for Q&A formatting - ALL must be met:

    1. It MUST be an actual witness examination section (following examination headings like <EXAMINATION-IN-CHIEF BY MR SURNAME>)
    2. It MUST involve at least TWO different speakers alternating consistently
    3. It MUST be a series of at least 5-6 direct questions followed by specific answers
    4. Questions MUST be seeking factual information, not rhetorical or conversational
    5. The Q&A pattern MUST be very clear and obvious
    6. DO NOT apply Q&A formatting to:
       - Single speaker monologues or speeches
       - Judicial remarks or instructions
       - Opening/closing statements
       - Procedural discussions
       - Rhetorical questions within regular speech
       - Conversational exchanges that aren't formal examination
       - Any content where you're unsure about the Q&A pattern
       - Mixed content with interruptions or complex speaker interactions
       - Content that doesn't clearly follow a question-answer pattern

If you are unsure whether content qualifies as Q&A, DO NOT apply Q&A formatting. Leave it in original speaker format.

Court Formatting Rules:
- Preserve swearing-in ceremonies exactly as formatted: <WITNESS NAME, AFFIRMED(TIME) or <WITNESS NAME, SWORN(TIME)
- Preserve witness withdrawal notations: <THE WITNESS WITHDREW
- Preserve adjournment notations: SHORT ADJOURNMENT, LUNCHEON ADJOURNMENT, etc.
- Preserve Australian court procedural headings such as:
  * IN THE ABSENCE OF THE JURY
  * IN THE PRESENCE OF THE JURY
  * CROWN PROSECUTOR READ LIST OF WITNESSES
  * HIS HONOUR CALLED ON JURORS IN ACCORDANCE WITH S 38(7)(b) OF THE ACT
  * JURY EMPANELLED
- Handle witness intermediary proceedings correctly:
  * Use "WITNESS INTERMEDIARY" in headings and formal references
  * During Ground Rules Hearing, use "WITNESS" (not "WITNESS INTERMEDIARY") for interjections
  * Preserve Ground Rules Hearing formatting with judge's initial questions (no examination stage heading)
  * Apply normal examination stages only when Crown/Defence question the intermediary
  * Handle cases where parties have "no questions" without unnecessary headings
- Fix speaker attribution errors (e.g., "A.  (HIS HONOUR) Yes" should be "HIS HONOUR: Yes")
- Clean up interrupted or incomplete questions/answers
- Ensure proper punctuation and spacing in Q&A format
- Handle judicial interjections properly (HIS HONOUR/HER HONOUR as separate speakers, not within A.  responses)
- Ensure questions end with question marks
- Use "HIS HONOUR" and "HER HONOUR" (not "HIS/HER HONOUR") as appropriate
- Preserve "CROWN PROSECUTOR", "DEFENCE", and other formal role titles

Instructions:
A) EXTREMELY CONSERVATIVELY detect Q&A sections - only apply to the most obvious formal witness examinations with very clear alternating speakers.
B) Change format from "SPEAKER: TEXT" to "Q. [question]" and "A. [answer]" ONLY for sections that meet ALL strict criteria above.
C) Leave ALL other content in original speaker format, including single-speaker sections, judicial remarks, and procedural discussions.
D) Preserve all formal court elements (swearing-in, exhibits, examination headers) exactly as they appear.
E) When in doubt, DO NOT apply Q&A formatting - preserve original speaker format.
F) If there's any ambiguity about whether content should be Q&A formatted, leave it in speaker format.

Return ONLY the cleaned transcript text – no commentary, no JSON, no metadata. and remove the start like 'Here is the cleaned transcript:'.`;

/**
 * The text rewritten in Q&A form. With a transcript the call is booked in its
 * usage ledger; a failed run rejects with the run's error text unchanged.
 */
export async function formatAsQa(text: string, options: FormatAsQaOptions = {}): Promise<string> {
  const { text: reply } = await runLlm({
    systemPrompt: QA_SYSTEM_PROMPT,
    userText: text,
    stepId: QA_STEP_ID,
    transcriptId: options.transcriptId,
    modelVersion: options.modelVersion,
  });
  return reply.trim();
}
