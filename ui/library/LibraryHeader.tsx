import { ArrowDown, ArrowUp, ChevronDown, Filter, Plus, Search } from 'lucide-react';
import { Button } from '../components';
import { SORT_KEYS, type SortDirection, type SortKey, STATUS_FILTERS } from './libraryModel';

export interface LibraryHeaderProps {
  counts: { total: number; done: number; working: number; errors: number };
  error: string | null;
  notice: string | null;
  onDismissNotice(): void;
  onUpload(): void;
  onRecipes(): void;
  onSample(): void;
}

/** The dot of the "Working" counter pulses only while something works, so an idle page paints nothing. */
export const workingDot = (working: number) => (working > 0 ? 'bg-yellow-500 motion-safe:animate-pulse' : 'bg-yellow-500');

/** Title, counters and the page's buttons, then one line for the error and the notice. */
export function LibraryHeader({ counts, error, notice, onDismissNotice, onUpload, onRecipes, onSample }: LibraryHeaderProps) {
  const counters = [
    ['Total', counts.total, 'bg-ink-subtle'],
    ['Done', counts.done, 'bg-green-500'],
    ['Working', counts.working, workingDot(counts.working)],
    ['Errors', counts.errors, 'bg-red-500'],
  ] as const;
  return (
    <header className="mb-4">
      <div className="flex flex-wrap items-start justify-between gap-x-4 gap-y-3">
        <div className="min-w-0">
          <h1 className="text-2xl font-semibold">Transcripts</h1>
          <p className="text-sm text-ink-subtle">Manage and process your audio transcripts</p>
        </div>
        <div className="flex flex-wrap items-center gap-3">
          <div className="flex items-center gap-3 text-sm" data-testid="library-counters">
            {counters.map(([label, value, dot]) => (
              <span key={label} className="flex items-center gap-1.5" data-testid={`counter-${label.toLowerCase()}`}>
                <span data-testid="counter-dot" className={`h-2 w-2 rounded-full ${dot}`} />
                <span className="font-semibold tabular-nums">{value}</span>
                <span className="text-ink-subtle">{label}</span>
              </span>
            ))}
          </div>
          <Button variant="primary" onClick={onUpload}>
            <Plus size={16} /> Upload Files
          </Button>
          <Button onClick={onRecipes}>Manage recipes</Button>
          <Button onClick={onSample} title="Embedded five-second demo with four-channel peaks; needs no database">Proofreader sample</Button>
        </div>
      </div>
      {/* One line is kept for the messages whether or not they show, so nothing below moves when one comes or goes. */}
      <div data-testid="library-messages" className="mt-1 flex h-6 min-w-0 items-center gap-4 text-sm">
        {error && <p role="alert" className="min-w-0 truncate text-danger" title={error}>{error}</p>}
        {notice && (
          <p role="status" className="flex min-w-0 items-center gap-2 text-warning">
            <span className="min-w-0 truncate" title={notice}>{notice}</span>
            <Button variant="link" onClick={onDismissNotice}>Dismiss</Button>
          </p>
        )}
      </div>
    </header>
  );
}

export interface LibraryFiltersProps {
  search: string;
  statusFilter: string;
  sortKey: SortKey;
  direction: SortDirection;
  onSearch(text: string): void;
  onStatusFilter(value: string): void;
  onSortKey(key: SortKey): void;
  onDirection(direction: SortDirection): void;
}

// Each control draws its own box at one height: WebKitGTK's native select and
// search field would otherwise each take a height of their own.
const FIELD = 'h-8 rounded-md border border-line-strong bg-surface text-sm';

function Select({ label, value, onChange, options }: { label: string; value: string; onChange(value: string): void; options: ReadonlyArray<{ label: string; value: string }> }) {
  return (
    <span className="relative inline-flex">
      <select aria-label={label} value={value} onChange={(e) => onChange(e.target.value)} className={`${FIELD} appearance-none pr-7 pl-2`}>
        {options.map((option) => <option key={option.value} value={option.value}>{option.label}</option>)}
      </select>
      <ChevronDown size={14} aria-hidden="true" className="pointer-events-none absolute top-1/2 right-2 -translate-y-1/2 text-ink-subtle" />
    </span>
  );
}

/** Search, status filter, sort key and direction. */
export function LibraryFilters({ search, statusFilter, sortKey, direction, onSearch, onStatusFilter, onSortKey, onDirection }: LibraryFiltersProps) {
  return (
    <div className="mb-4 flex flex-wrap items-center gap-3" data-testid="library-filters">
      <label className={`${FIELD} flex min-w-48 flex-1 items-center gap-2 px-2`}>
        <Search size={16} className="shrink-0 text-ink-subtle" aria-hidden="true" />
        <input type="search" value={search} onChange={(e) => onSearch(e.target.value)} placeholder="Search transcripts..." aria-label="Search transcripts"
          className="h-full w-full appearance-none bg-transparent outline-none placeholder:text-ink-subtle" />
      </label>
      <span className="flex items-center gap-1">
        <Filter size={16} className="text-ink-subtle" aria-hidden="true" />
        <Select label="Status filter" value={statusFilter} onChange={onStatusFilter} options={STATUS_FILTERS} />
      </span>
      <Select label="Sort by" value={sortKey} onChange={(key) => onSortKey(key as SortKey)} options={SORT_KEYS} />
      <Button size="icon" aria-label={direction === 'asc' ? 'Ascending' : 'Descending'} onClick={() => onDirection(direction === 'asc' ? 'desc' : 'asc')}>
        {direction === 'asc' ? <ArrowUp size={16} /> : <ArrowDown size={16} />}
      </Button>
    </div>
  );
}
