// The matter's case facts for the transcript open in the proofreader: read
// from its case metadata, edited field by field, analysed by the language
// model, and stored with a cloud sync after every change.

import { createContext, type ReactNode, useCallback, useContext, useEffect, useMemo, useRef, useState } from 'react';
import type { Transcript } from '../../core/commandTypes';
import { getTranscript, updateTranscriptCaseMetadata, updateTranscriptReviewMetadata } from '../../core/desktopCommands';
import { failureText } from '../../core/failureText';
import { useStore } from '../../core/pageStore';
import { runLlm } from '../../recipes';
import { type CloudSyncStatus, cloudSyncStatusStore, scheduleCloudSync } from '../../sync';
import {
  analysisExcerpt,
  analysisText,
  AUTO_ANALYSIS_MIN_CHARS,
  buildMatterIntel,
  type CaseFacts,
  deriveMatterFields,
  type EditableMatterField,
  ENTITIES_STEP_ID,
  ENTITIES_SYSTEM_PROMPT,
  type MatterEntities,
  type MatterFields,
  MATTER_SYNC_DELAY_MS,
  matterTextHash,
  mergeAnalysis,
  NOT_ENOUGH_TEXT,
  parseMatterEntities,
  readCaseFacts,
  readMatterIntel,
  REQUESTED_ANALYSIS_MIN_CHARS,
  suggestionFor,
  SUMMARY_STEP_ID,
  SUMMARY_SYSTEM_PROMPT,
  withField,
} from './matterIntel';

export type MatterAnalysisPhase = 'idle' | 'summary' | 'entities' | 'saving' | 'done' | 'error';

/** How the provider stores and re-reads; the commands unless the page hands in its own. */
export interface MatterIntelOperations {
  /** Stores the facts as the JSON text of the case metadata. */
  saveCaseFacts(id: string, facts: CaseFacts): Promise<void>;
  /** Stores the case title alone. */
  saveCaseTitle(id: string, caseTitle: string | null): Promise<void>;
  /** The stored record again, or null when it is gone. */
  reloadTranscript(id: string): Promise<Transcript | null>;
}

export const matterIntelCommands: MatterIntelOperations = {
  saveCaseFacts: async (id, facts) => {
    await updateTranscriptCaseMetadata(id, facts);
  },
  saveCaseTitle: async (id, caseTitle) => {
    await updateTranscriptReviewMetadata(id, { caseTitle });
  },
  reloadTranscript: (id) => getTranscript(id),
};

export interface MatterIntelValue {
  open: boolean;
  setOpen(open: boolean): void;
  toggle(): void;
  fields: MatterFields;
  syncState: CloudSyncStatus;
  transcript: Transcript | null;
  analysisPhase: MatterAnalysisPhase;
  analysisError: string | null;
  runAnalysis(force: boolean): Promise<void>;
  setCourt(value: string): Promise<void>;
  setJudge(value: string): Promise<void>;
  setMatter(value: string): Promise<void>;
  setProsecutor(value: string): Promise<void>;
  setDefence(value: string): Promise<void>;
  applySuggestedCourt(): Promise<void>;
  applySuggestedJudge(): Promise<void>;
  applySuggestedMatter(): Promise<void>;
  applySuggestedProsecutor(): Promise<void>;
  applySuggestedDefence(): Promise<void>;
  refreshFromTranscript(): void;
}

const MatterIntelContext = createContext<MatterIntelValue | null>(null);

export interface MatterIntelProviderProps {
  transcript: Transcript | null;
  children?: ReactNode;
  operations?: MatterIntelOperations;
}

export function MatterIntelProvider({ transcript, children, operations = matterIntelCommands }: MatterIntelProviderProps) {
  const [open, setOpen] = useState(false);
  const [facts, setFactsState] = useState<CaseFacts>(() => readCaseFacts(transcript?.caseMetadata));
  const [analysisPhase, setAnalysisPhase] = useState<MatterAnalysisPhase>('idle');
  const [analysisError, setAnalysisError] = useState<string | null>(null);
  const syncState = useStore(cloudSyncStatusStore, (status) => status);

  // The latest values for the asynchronous work, which outlives a render.
  const factsRef = useRef(facts);
  const transcriptRef = useRef(transcript);
  transcriptRef.current = transcript;
  const operationsRef = useRef(operations);
  operationsRef.current = operations;
  const running = useRef(false);
  // The text hashes this provider has started an automatic analysis for: a
  // summary that keeps failing must not start one on every re-read.
  const autoStarted = useRef(new Set<string>());

  const setFacts = useCallback((next: CaseFacts) => {
    factsRef.current = next;
    setFactsState(next);
  }, []);

  const transcriptId = transcript?.id ?? null;
  const caseMetadata = transcript?.caseMetadata ?? null;
  const caseTitle = transcript?.caseTitle ?? null;
  const fullText = transcript?.fullText ?? null;
  const renderedText = transcript?.renderedText ?? null;
  const rawJson = transcript?.rawJson ?? null;

  const refreshFromTranscript = useCallback(() => {
    setFacts(readCaseFacts(transcriptRef.current?.caseMetadata));
  }, [setFacts]);

  useEffect(() => {
    setFacts(readCaseFacts(caseMetadata));
  }, [transcriptId, caseMetadata, setFacts]);

  const fields = useMemo(() => deriveMatterFields(facts, caseTitle), [facts, caseTitle]);
  const text = useMemo(() => analysisText({ fullText, renderedText, rawJson }), [fullText, renderedText, rawJson]);

  const storeFacts = useCallback(
    async (id: string, next: CaseFacts, title?: string | null) => {
      setFacts(next);
      const ops = operationsRef.current;
      await ops.saveCaseFacts(id, next);
      if (title !== undefined) await ops.saveCaseTitle(id, title);
      scheduleCloudSync({ debounceMs: MATTER_SYNC_DELAY_MS, force: true });
    },
    [setFacts],
  );

  const runAnalysis = useCallback(
    async (force: boolean) => {
      const id = transcriptRef.current?.id;
      if (!id || running.current) return;
      if (text.length < REQUESTED_ANALYSIS_MIN_CHARS) {
        setAnalysisError(NOT_ENOUGH_TEXT);
        return;
      }
      const stored = readMatterIntel(factsRef.current);
      const hash = matterTextHash(text);
      if (!force && stored?.sourceTextHash === hash && stored.summary && (stored.names?.length ?? 0) > 0) return;

      running.current = true;
      setAnalysisPhase('summary');
      setAnalysisError(null);
      try {
        const excerpt = analysisExcerpt(text);
        const [summary, entities] = await Promise.allSettled([
          runLlm({ systemPrompt: SUMMARY_SYSTEM_PROMPT, userText: excerpt, stepId: SUMMARY_STEP_ID, transcriptId: id }).then((reply) =>
            reply.text.trim(),
          ),
          runLlm({ systemPrompt: ENTITIES_SYSTEM_PROMPT, userText: excerpt, stepId: ENTITIES_STEP_ID, transcriptId: id }).then(
            (reply): MatterEntities => parseMatterEntities(reply.text),
          ),
        ]);
        // The page moved to another transcript meanwhile: these facts are not its.
        if (transcriptRef.current?.id !== id) {
          setAnalysisPhase('idle');
          return;
        }
        const intel = buildMatterIntel(text, summary, entities, new Date());
        const found = entities.status === 'fulfilled' ? entities.value : null;
        const recordTitle = transcriptRef.current?.caseTitle;
        const next = mergeAnalysis(factsRef.current, intel, found, recordTitle);
        setAnalysisPhase('saving');
        const title = found?.matter && !recordTitle?.trim() ? found.matter : undefined;
        await storeFacts(id, next, title);
        const reread = await operationsRef.current.reloadTranscript(id);
        if (transcriptRef.current?.id !== id) {
          setAnalysisPhase('idle');
          return;
        }
        if (reread?.caseMetadata) setFacts(readCaseFacts(reread.caseMetadata));
        setAnalysisPhase('done');
      } catch (failure) {
        setAnalysisPhase('error');
        setAnalysisError(failureText(failure));
      } finally {
        running.current = false;
      }
    },
    [text, storeFacts, setFacts],
  );

  useEffect(() => {
    if (!transcriptId || text.length < AUTO_ANALYSIS_MIN_CHARS || running.current) return;
    const hash = matterTextHash(text);
    const stored = readMatterIntel(facts);
    if (stored?.sourceTextHash === hash && stored.summary) return;
    if (autoStarted.current.has(hash)) return;
    autoStarted.current.add(hash);
    void runAnalysis(false);
  }, [transcriptId, text, facts, runAnalysis, analysisPhase]);

  const setField = useCallback(
    async (field: EditableMatterField, value: string) => {
      const id = transcriptRef.current?.id;
      if (!id) return;
      const next = withField(factsRef.current, field, value);
      const trimmed = value.trim();
      try {
        await storeFacts(id, next, field === 'matter' ? trimmed || null : undefined);
      } catch (failure) {
        // The field keeps its new value on screen; the next store carries it.
        console.warn(`[matter] storing ${field} failed: ${failureText(failure)}`);
      }
    },
    [storeFacts],
  );

  const applySuggested = useCallback(
    async (field: EditableMatterField) => {
      const suggested = suggestionFor(readMatterIntel(factsRef.current), field);
      if (suggested !== null) await setField(field, suggested);
    },
    [setField],
  );

  const value = useMemo<MatterIntelValue>(
    () => ({
      open,
      setOpen,
      toggle: () => setOpen((was) => !was),
      fields,
      syncState,
      transcript,
      analysisPhase,
      analysisError,
      runAnalysis,
      setCourt: (text) => setField('court', text),
      setJudge: (text) => setField('judge', text),
      setMatter: (text) => setField('matter', text),
      setProsecutor: (text) => setField('prosecutor', text),
      setDefence: (text) => setField('defence', text),
      applySuggestedCourt: () => applySuggested('court'),
      applySuggestedJudge: () => applySuggested('judge'),
      applySuggestedMatter: () => applySuggested('matter'),
      applySuggestedProsecutor: () => applySuggested('prosecutor'),
      applySuggestedDefence: () => applySuggested('defence'),
      refreshFromTranscript,
    }),
    [open, fields, syncState, transcript, analysisPhase, analysisError, runAnalysis, setField, applySuggested, refreshFromTranscript],
  );

  return <MatterIntelContext.Provider value={value}>{children}</MatterIntelContext.Provider>;
}

export function useMatterIntel(): MatterIntelValue {
  const value = useContext(MatterIntelContext);
  if (!value) throw new Error('useMatterIntel must be used within MatterIntelProvider');
  return value;
}
