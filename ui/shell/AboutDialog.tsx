import { X } from 'lucide-react';
import { Button, Dialog } from '../components';
import { DESKTOP_VERSION } from './navbarModel';
import { Wordmark } from './Wordmark';

export const ABOUT_DESCRIPTION = 'Kivaro turns recordings of court hearings into reviewed, verbatim transcripts.';
export const ABOUT_CREDITS = 'Built with GTK, WebKitGTK, React, SQLite and FFmpeg.';

export interface AboutDialogProps {
  isOpen: boolean;
  onClose(): void;
}

/** The product mark, what Kivaro does, its version and what it is built with. */
export function AboutDialog({ isOpen, onClose }: AboutDialogProps) {
  return (
    <Dialog open={isOpen} onClose={onClose} labelledBy="about-title" closeOnBackdrop className="w-[440px] max-w-[95vw]">
      <header className="flex items-center justify-between border-b border-line px-5 py-3">
        <h2 id="about-title" className="text-base font-semibold">
          About
        </h2>
        <Button variant="ghost" size="icon" aria-label="Close" onClick={onClose}>
          <X aria-hidden className="size-4" />
        </Button>
      </header>
      <div className="flex flex-col items-center gap-3 px-5 py-6 text-center">
        <Wordmark size="large" />
        <p className="text-sm text-ink">{ABOUT_DESCRIPTION}</p>
        <p className="text-xs text-ink-subtle">{`Version ${DESKTOP_VERSION}`}</p>
        <p className="w-full border-t border-line pt-3 text-xs text-ink-subtle">{ABOUT_CREDITS}</p>
      </div>
      <footer className="flex justify-end border-t border-line px-5 py-3">
        <Button onClick={onClose}>Close</Button>
      </footer>
    </Dialog>
  );
}
