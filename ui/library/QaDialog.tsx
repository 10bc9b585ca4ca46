import { Button, Dialog } from '../components';

export interface QaDialogProps {
  text: string;
  onClose(): void;
}

/** "Q&A format": a transcript as the language model set it out in Q&A form, to read and copy. */
export function QaDialog({ text, onClose }: QaDialogProps) {
  return (
    <Dialog onClose={onClose} closeOnBackdrop labelledBy="qa-dialog-title" className="w-[720px] max-w-[95vw] p-5" backdropTestId="qa-dialog-backdrop">
      <div className="mb-3 flex items-center justify-between">
        <h2 id="qa-dialog-title" className="font-semibold">Q&amp;A format</h2>
        <Button variant="ghost" size="sm" aria-label="Close Q&A format" onClick={onClose}>×</Button>
      </div>
      <textarea
        readOnly
        spellCheck={false}
        value={text}
        aria-label="Q&A text"
        className="mb-3 block min-h-[300px] w-full resize-y rounded border border-line bg-surface-raised p-2 font-mono text-xs text-ink"
      />
      <div className="flex justify-end">
        <Button onClick={onClose}>Close</Button>
      </div>
    </Dialog>
  );
}
