import { Loader2 } from 'lucide-react';
import { useEffect, useState } from 'react';
import { useNavigate } from 'react-router';
import { ImportOptionsModal } from '../import';
import { useRecipeRunner } from '../recipes';
import { runCloudSync } from '../sync';
import { BROWSER_SAMPLE_ID } from '../transcript';
import { importFromUpload } from './importFromUpload';
import { LibraryFilters, LibraryHeader } from './LibraryHeader';
import { libraryCounts, type SortDirection, type SortKey, visibleTranscripts } from './libraryModel';
import { QaDialog } from './QaDialog';
import { ReadinessDialog } from './ReadinessDialog';
import { CELL, LIBRARY_COLUMNS, TranscriptRow } from './TranscriptRow';
import { useLibrary } from './useLibrary';
import { useReadinessPoll } from './useReadinessPoll';
import { useRowActions } from './useRowActions';

function EmptyLibrary({ filtered }: { filtered: boolean }) {
  const [title, hint] = filtered
    ? ['No transcripts match your filters', 'Try adjusting your search or filters']
    : ['No transcripts yet', 'Upload your first audio file to get started'];
  return (
    <div className="py-16 text-center">
      <p className="text-lg">{title}</p>
      <p className="text-sm text-ink-subtle">{hint}</p>
    </div>
  );
}

/** The library page (/transcripts). */
export function TranscriptsList() {
  const navigate = useNavigate();
  const runner = useRecipeRunner();
  const library = useLibrary();
  const [search, setSearch] = useState('');
  const [sortKey, setSortKey] = useState<SortKey>('date');
  const [direction, setDirection] = useState<SortDirection>('desc');
  const [statusFilter, setStatusFilter] = useState('all');
  // Kept apart from the error line, which every successful load clears.
  const [notice, setNotice] = useState<string | null>(null);
  const [importOpen, setImportOpen] = useState(false);
  const [openMenu, setOpenMenu] = useState<string | null>(null);

  const reload = () => library.reload(true);
  const goToEditor = (id: string) => navigate(`/transcripts/${encodeURIComponent(id)}`);
  const readiness = useReadinessPoll({ openEditor: goToEditor, showError: library.setError });
  const actions = useRowActions({
    reload,
    showError: library.setError,
    clearError: () => library.setError(null),
    closeMenu: () => setOpenMenu(null),
  });

  const { transcripts, loading, debug, activityLogs } = library;
  const { reload: reloadLibrary } = library;
  // An empty library may be a fresh install of a linked account: the first sync fills it.
  useEffect(() => {
    if (loading || transcripts.length > 0) return;
    runCloudSync(false).then(
      ({ ran }) => {
        if (ran) void reloadLibrary(true);
      },
      (failure: unknown) => console.warn('[TranscriptsList] initial cloud sync failed', failure),
    );
  }, [loading, transcripts.length, reloadLibrary]);
  if (loading && transcripts.length === 0) {
    return (
      <div className="flex min-h-[50vh] flex-col items-center justify-center gap-3 text-ink-subtle">
        <Loader2 className="animate-spin" size={28} />
        <p>Loading transcripts...</p>
      </div>
    );
  }

  const shown = visibleTranscripts(transcripts, search, statusFilter, sortKey, direction);
  return (
    // The layout gives the page its width and padding.
    <div className="text-ink">
      <LibraryHeader
        counts={libraryCounts(transcripts)}
        error={library.error}
        notice={notice}
        onDismissNotice={() => setNotice(null)}
        onUpload={() => setImportOpen(true)}
        onRecipes={() => navigate('/recipes')}
        onSample={() => goToEditor(BROWSER_SAMPLE_ID)}
      />
      <LibraryFilters
        search={search}
        statusFilter={statusFilter}
        sortKey={sortKey}
        direction={direction}
        onSearch={setSearch}
        onStatusFilter={setStatusFilter}
        onSortKey={setSortKey}
        onDirection={setDirection}
      />

      {shown.length === 0 ? (
        <EmptyLibrary filtered={search !== '' || statusFilter !== 'all'} />
      ) : (
        <table className="w-full table-fixed text-left text-sm" data-testid="transcripts-table">
          <colgroup>
            {LIBRARY_COLUMNS.map(({ label, width }) => <col key={label} className={width} />)}
          </colgroup>
          <thead className="border-b border-line text-xs uppercase text-ink-subtle">
            <tr>
              {LIBRARY_COLUMNS.map(({ label, title }) => (
                <th key={label} title={title} className={`${CELL} font-medium`}>{label}</th>
              ))}
            </tr>
          </thead>
          <tbody>
            {shown.map((t) => (
              <TranscriptRow
                key={t.id}
                t={t}
                debug={debug}
                activityLog={activityLogs[t.id] ?? []}
                preparing={readiness.preparing === t.id}
                menuOpen={openMenu === t.id}
                onOpen={(listed) => void readiness.open(listed)}
                onToggleMenu={(id) => setOpenMenu(openMenu === id ? null : id)}
                onCloseMenu={() => setOpenMenu(null)}
                actions={actions}
              />
            ))}
          </tbody>
        </table>
      )}

      <ImportOptionsModal
        isOpen={importOpen}
        onClose={() => setImportOpen(false)}
        onSelect={(action, options) => {
          setImportOpen(false);
          void importFromUpload(action, options, { runner, showNotice: setNotice, showError: library.setError, reload });
        }}
      />
      {actions.qaText !== null && <QaDialog text={actions.qaText} onClose={actions.closeQa} />}
      {readiness.dialog && (
        <ReadinessDialog state={readiness.dialog} onCancel={readiness.cancel} onRetryPeaks={readiness.retryPeaks} onOpenAnyway={readiness.openAnyway} />
      )}
    </div>
  );
}
