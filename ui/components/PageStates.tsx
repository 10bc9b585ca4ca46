// The loading and failure states of a page that shows one stored record.
import { Loader2 } from 'lucide-react';
import { Link } from 'react-router';

export function PageLoading({ text }: { text: string }) {
  return (
    <div className="flex items-center justify-center gap-2 py-16 text-ink-muted" role="status">
      <Loader2 size={18} className="animate-spin" aria-hidden="true" />
      {text}
    </div>
  );
}

/** "Error" with the failure's text and a way back to the list it came from. */
export function PageError({ text, backTo, backLabel }: { text: string; backTo: string; backLabel: string }) {
  return (
    <section className="py-16 text-center">
      <h1 className="text-2xl font-semibold text-ink">Error</h1>
      <p className="mt-2 text-ink-muted">{text}</p>
      <Link to={backTo} className="mt-4 inline-block text-blue-400 hover:underline">
        {backLabel}
      </Link>
    </section>
  );
}
