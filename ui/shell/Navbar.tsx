import { Keyboard } from 'lucide-react';
import { Link } from 'react-router';
import { useOverlay } from './OverlayProvider';
import { Wordmark } from './Wordmark';

// The slot of the navigation bar, which a later issue builds: for now the
// wordmark home and the shortcuts button, at the bar's default height.
export function Navbar() {
  const overlay = useOverlay();
  return (
    <header data-app-navbar className="sticky top-0 z-(--layer-bar) w-full border-b border-white/10 bg-slate-900/70 backdrop-blur">
      <div className="flex h-12 items-center justify-between px-4">
        <Link to="/transcripts" aria-label="Go to transcripts list" title="Transcripts">
          <Wordmark size="tiny" showBars={false} />
        </Link>
        <button
          type="button"
          title="Keyboard Shortcuts"
          aria-label="Keyboard Shortcuts"
          onClick={() => overlay.open('shortcuts')}
          className="rounded-md p-2 text-white/60 hover:bg-white/10 hover:text-white"
        >
          <Keyboard aria-hidden className="size-4" />
        </button>
      </div>
    </header>
  );
}
