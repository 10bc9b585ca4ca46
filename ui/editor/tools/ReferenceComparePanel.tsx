// The "Debug" tab's reference comparison: a known-good transcript file beside
// the page's own text, with the line difference between them. The file and
// the words come from outside, so both are shown as text only, and the
// difference waits for typing to settle and gives up after its time limit.

import { useEffect, useRef, useState } from 'react';
import { Button } from '../../components';
import { copyTextToClipboard } from '../../core/clipboard';
import type { Transcript } from '../../core/commandTypes';
import { readTextFile, selectFiles } from '../../core/desktopCommands';
import { failureText } from '../../core/failureText';
import { conventionalReferencePath, type DifferencePart, lineDifference, referenceTextOf } from './referenceCompare';

export type AppOutputVariant = 'fullText' | 'exportFormatted';

export interface ReferenceComparePanelProps {
  transcript: Pick<Transcript, 'fileUrl' | 'channelFiles'> | null;
  words: readonly { word: string }[];
  /** The speaker text through the user's export template. */
  exportText: string;
}

/** Wait after a change of either text before the difference runs again. */
export const DIFFERENCE_DEBOUNCE_MS = 300;

export const NO_CONVENTIONAL_PATH = 'No transcript file path available for convention-based load.';
export const DIFFERENCE_TOO_SLOW = 'The texts differ too much to compare in time.';


const PANE = 'max-h-80 overflow-auto rounded border border-white/10 bg-slate-950 p-2 text-xs break-words whitespace-pre-wrap';

export function ReferenceComparePanel({ transcript, words, exportText }: ReferenceComparePanelProps) {
  const [referencePath, setReferencePath] = useState<string | null>(null);
  const [referenceText, setReferenceText] = useState<string | null>(null);
  const [referenceError, setReferenceError] = useState<string | null>(null);
  const [variant, setVariant] = useState<AppOutputVariant>('fullText');
  const [difference, setDifference] = useState<DifferencePart[] | null | 'too-slow'>(null);
  const loads = useRef(0);
  const conventional = conventionalReferencePath(transcript);

  const appText = variant === 'fullText' ? words.map((word) => word.word).join(' ') : exportText;

  const load = async (path: string) => {
    setReferencePath(path);
    // Only the latest load shows, whichever answers last.
    const version = ++loads.current;
    try {
      const text = referenceTextOf(await readTextFile(path));
      if (version !== loads.current) return;
      setReferenceText(text);
      setReferenceError(null);
    } catch (reason) {
      if (version !== loads.current) return;
      setReferenceText(null);
      setReferenceError(failureText(reason));
    }
  };

  const loadConventional = () => {
    if (!conventional) {
      setReferenceText(null);
      setReferenceError(NO_CONVENTIONAL_PATH);
      return;
    }
    void load(conventional);
  };

  useEffect(() => {
    if (referenceText === null && referenceError === null && conventional) void load(conventional);
  }, []);

  useEffect(() => {
    if (referenceText === null) {
      setDifference(null);
      return;
    }
    let live = true;
    const timer = setTimeout(() => {
      lineDifference(referenceText, appText, (parts) => live && setDifference(parts ?? 'too-slow'));
    }, DIFFERENCE_DEBOUNCE_MS);
    return () => {
      live = false;
      clearTimeout(timer);
    };
  }, [referenceText, appText]);

  const pick = async () => {
    try {
      const [first] = await selectFiles();
      if (first) await load(first);
    } catch (reason) {
      setReferenceError(failureText(reason));
    }
  };

  return (
    <section aria-label="Reference comparison" className="flex flex-col gap-2 text-sm text-white/85">
      <div className="flex flex-wrap items-center gap-2">
        <Button size="sm" onClick={loadConventional}>
          Load .debug.txt
        </Button>
        <Button size="sm" onClick={() => void pick()}>
          Pick file…
        </Button>
        <label className="flex items-center gap-1">
          App output:
          <select className="rounded border border-white/15 bg-slate-950 px-2 py-1" value={variant} onChange={(event) => setVariant(event.target.value as AppOutputVariant)}>
            <option value="fullText">Current fullText (saved)</option>
            <option value="exportFormatted">Export-formatted (speaker: text)</option>
          </select>
        </label>
        <Button size="sm" onClick={() => void copyTextToClipboard(appText).catch(() => {})}>
          Copy app text
        </Button>
      </div>
      <p className="text-white/60">Reference: {referencePath ?? conventional ?? '—'}</p>
      {referenceError && (
        <p role="alert" className="text-red-300">
          {referenceError}
        </p>
      )}
      <div className="grid grid-cols-2 gap-2">
        <div>
          <h4 className="font-medium">Reference</h4>
          <pre className={PANE} data-testid="reference-text">
            {referenceText ?? ''}
          </pre>
        </div>
        <div>
          <h4 className="font-medium">{variant === 'fullText' ? 'App (fullText)' : 'App (export)'}</h4>
          <pre className={PANE} data-testid="app-text">
            {appText}
          </pre>
        </div>
      </div>
      <h4 className="font-medium">Diff (reference vs app)</h4>
      {difference === 'too-slow' ? (
        <p role="status">{DIFFERENCE_TOO_SLOW}</p>
      ) : (
        <pre className={PANE} data-testid="reference-diff">
          {(difference ?? []).map((part, i) => (
            <span
              key={i}
              data-change={part.added ? 'added' : part.removed ? 'removed' : 'same'}
              className={part.added ? 'bg-emerald-900/70 text-emerald-100' : part.removed ? 'bg-red-900/70 text-red-100 line-through' : 'text-white/60'}
            >
              {part.value}
            </span>
          ))}
        </pre>
      )}
    </section>
  );
}
