import { ChevronDown, Expand, Keyboard, RefreshCw, Shrink, SlidersHorizontal } from 'lucide-react';
import { AnimatePresence, motion } from 'motion/react';
import { type MouseEvent, useEffect, useRef, useState } from 'react';
import { Link, useLocation, useNavigate } from 'react-router';
import { shallowEqual, useStore } from '../core/pageStore';
import { type PageHeader, pageHeaderStore, setToolsPanelOpen, type ToolsPanel, toolsPanelStore } from '../core/pageStores';
import {
  cancelScheduledCloudSync,
  type CloudSyncStatus,
  cloudSyncStatusStore,
  formatSyncLogValue,
  getCloudSyncStatus,
  openSyncSummaryDialog,
  orbetGetBaseUrl,
  orbetOpenBrowser,
  runCloudSync,
  summaryHasIssue,
  syncButtonModel,
} from '../sync';
import { FlipChip } from './FlipChip';
import { useAdminAllowed, usePublishedHeight, useSyncSchedule, useVisibleOnScroll } from './navbarHooks';
import { adminPageUrl, DESKTOP_VERSION, isNavItemActive, type NavItem, navItems } from './navbarModel';
import { NavbarExportMenu } from './NavbarExportMenu';
import { useOverlay } from './OverlayProvider';
import { isProofreaderPath } from './paths';
import { Wordmark } from './Wordmark';

const EASE = [0.22, 1, 0.36, 1] as const;
const CHIP_FLIP = {
  initial: { rotateX: -85, opacity: 0.2, y: -6 },
  animate: { rotateX: 0, opacity: 1, y: 0 },
  exit: { rotateX: 85, opacity: 0, y: 6 },
  transition: { duration: 0.52, ease: EASE },
};
const ITEM_FLIP = {
  initial: { rotateX: -80, opacity: 0.15, y: -4 },
  animate: { rotateX: 0, opacity: 1, y: 0 },
  exit: { rotateX: 80, opacity: 0, y: 4 },
  transition: { duration: 0.42, ease: EASE },
};

const ICON_BUTTON = 'flex items-center gap-1.5 rounded-md px-2.5 py-1.5 text-sm text-white/70 hover:bg-white/10 hover:text-white';

const selectHeader = (header: PageHeader) => header;
const selectTools = ({ available, open, filename }: ToolsPanel) => ({ available, open, filename });
const selectSync = (status: CloudSyncStatus) => status;

async function openAdminPage(): Promise<void> {
  try {
    await orbetOpenBrowser(adminPageUrl(await orbetGetBaseUrl()));
  } catch {
    // Not shown: the page simply does not open.
  }
}

// The facts give way to the buttons beside them: the title cuts its text short
// (its tooltip keeps the whole), and where that leaves it too little room the
// upload time goes, then the duration; the status stays.
function HeaderChips({ header }: { header: PageHeader }) {
  return (
    <div className="flex w-fit max-w-full items-center gap-1.5 overflow-hidden rounded-lg border border-white/10 bg-black/40 p-1">
      <FlipChip value={header.title} delayMs={0} />
      <FlipChip value={`Duration ${header.duration}`} delayMs={90} className="shrink-0 @max-[30rem]:hidden" />
      <FlipChip value={`Uploaded ${header.uploadedAt}`} delayMs={180} className="shrink-0 @max-[42rem]:hidden" />
      <FlipChip value={`Status ${header.status}`} delayMs={260} className="shrink-0" />
    </div>
  );
}

function NavPills({ items, pathname, onChoose }: { items: readonly NavItem[]; pathname: string; onChoose: (item: NavItem) => void }) {
  return (
    <nav aria-label="Main" className="flex items-center gap-1">
      {items.map((item) => {
        const active = isNavItemActive(item, pathname);
        return (
          <button
            key={item.label}
            type="button"
            aria-current={active ? 'page' : undefined}
            onClick={() => onChoose(item)}
            className={`rounded-full px-3 py-1 text-sm ${active ? 'bg-white/15 text-white' : 'text-white/60 hover:text-white'}`}
          >
            {item.label}
          </button>
        );
      })}
    </nav>
  );
}

function useFullscreen(): [boolean, () => void] {
  const [fullscreen, setFullscreen] = useState(() => Boolean(document.fullscreenElement));
  useEffect(() => {
    const follow = () => setFullscreen(Boolean(document.fullscreenElement));
    document.addEventListener('fullscreenchange', follow);
    return () => document.removeEventListener('fullscreenchange', follow);
  }, []);
  const toggle = () => {
    const request = async () => {
      if (document.fullscreenElement) await document.exitFullscreen();
      else await document.documentElement.requestFullscreen();
    };
    request().catch((error: unknown) => console.error('Could not toggle fullscreen mode', error));
  };
  return [fullscreen, toggle];
}

/** The bar across the top of every page; mounted once by the layout, so its schedule spans navigations. */
export function Navbar() {
  const overlay = useOverlay();
  const navigate = useNavigate();
  const { pathname } = useLocation();
  const proofreader = isProofreaderPath(pathname);
  const header = useStore(pageHeaderStore, selectHeader);
  const tools = useStore(toolsPanelStore, selectTools, shallowEqual);
  const sync = useStore(cloudSyncStatusStore, selectSync);
  const bar = useRef<HTMLElement>(null);
  const [manualSync, setManualSync] = useState(false);
  const manualRunning = useRef(false);
  const [fullscreen, toggleFullscreen] = useFullscreen();

  useSyncSchedule();
  const adminAllowed = useAdminAllowed(pathname);
  const visible = useVisibleOnScroll(pathname, proofreader);
  usePublishedHeight(bar);

  // The tools panel belongs to the editor: leaving it closes the panel.
  useEffect(() => {
    if (!proofreader && tools.open) setToolsPanelOpen(false);
  }, [proofreader, tools.open]);

  useEffect(() => {
    if (!tools.open) return;
    const onKeyDown = (event: KeyboardEvent) => {
      if (event.key !== 'Escape') return;
      event.preventDefault();
      setToolsPanelOpen(false);
    };
    document.addEventListener('keydown', onKeyDown);
    return () => document.removeEventListener('keydown', onKeyDown);
  }, [tools.open]);

  const busy = manualSync || sync.syncing;
  const hasIssue = summaryHasIssue(sync.lastSummary);
  const button = syncButtonModel({ busy, hasIssue, summary: sync.lastSummary, label: sync.label });

  const startManualSync = async () => {
    if (manualRunning.current || getCloudSyncStatus().syncing) return;
    manualRunning.current = true;
    setManualSync(true);
    cancelScheduledCloudSync();
    try {
      await runCloudSync(true);
    } catch (failure) {
      console.warn(`[Navbar] manual Orbet sync failed | ${formatSyncLogValue(failure)}`);
    } finally {
      manualRunning.current = false;
      setManualSync(false);
    }
    if (getCloudSyncStatus().lastSummary) openSyncSummaryDialog();
  };

  const onSyncClick = () => {
    if (busy) return;
    if (hasIssue) openSyncSummaryDialog();
    else void startManualSync();
  };

  const onSyncDoubleClick = (event: MouseEvent) => {
    if (busy || event.shiftKey || event.altKey || !sync.lastSummary) return;
    openSyncSummaryDialog();
  };

  const chooseItem = (item: NavItem) => {
    if (item.kind === 'route') navigate(item.target);
    else void openAdminPage();
  };

  const toolsTitle = tools.filename ? `Tools (${tools.filename})` : 'Tools';

  return (
    <header
      ref={bar}
      data-app-navbar
      data-visible={visible}
      style={{ transform: visible ? 'translateY(0)' : 'translateY(-100%)', transition: 'transform 300ms ease-in-out' }}
      className="sticky top-0 z-(--layer-navbar) w-full border-b border-white/10 bg-slate-900/70 backdrop-blur"
    >
      <div className="flex h-12 items-center justify-between gap-3 px-4">
        {/* The left side takes what the buttons leave: its facts give way, the buttons never do. */}
        <div className="flex min-w-0 flex-1 items-center gap-3" style={{ perspective: 900 }}>
          {/* A link rather than a button: it is navigation, and opens in place like the pills. */}
          <Link to="/transcripts" aria-label="Go to transcripts list" title="Transcripts" className="shrink-0">
            <Wordmark size="tiny" showBars={false} />
          </Link>
          <AnimatePresence mode="wait" initial={false}>
            {proofreader ? (
              <motion.div key="chips" {...CHIP_FLIP} data-testid="navbar-chips" className="@container min-w-0 flex-1">
                <HeaderChips header={header} />
              </motion.div>
            ) : (
              <motion.div key="items" {...ITEM_FLIP} data-testid="navbar-items">
                <NavPills items={navItems(adminAllowed)} pathname={pathname} onChoose={chooseItem} />
              </motion.div>
            )}
          </AnimatePresence>
        </div>

        <div className="flex shrink-0 items-center gap-1 whitespace-nowrap">
          <span
            title={`Desktop version ${DESKTOP_VERSION}`}
            className="rounded border border-white/10 px-1.5 py-0.5 font-mono text-[11px] text-white/60"
          >
            v{DESKTOP_VERSION}
          </span>

          <span className="relative">
            <button
              type="button"
              data-testid="navbar-sync"
              title={button.title}
              aria-label={button.ariaLabel}
              disabled={busy}
              onClick={onSyncClick}
              onDoubleClick={onSyncDoubleClick}
              className={`rounded-md p-2 hover:bg-white/10 disabled:cursor-default ${button.colorClass}`}
            >
              <RefreshCw aria-hidden className={`size-4 ${busy ? 'animate-spin' : ''}`} />
            </button>
            {hasIssue && !busy && (
              <span data-testid="navbar-sync-dot" aria-hidden className="absolute top-1 right-1 size-1.5 rounded-full bg-amber-400" />
            )}
          </span>

          {proofreader && tools.available && (
            <button
              type="button"
              title={toolsTitle}
              aria-haspopup="menu"
              aria-expanded={tools.open}
              onClick={() => setToolsPanelOpen(!tools.open)}
              className={ICON_BUTTON}
            >
              <SlidersHorizontal aria-hidden className="size-4" />
              Tools
              <ChevronDown aria-hidden className={`size-3.5 transition-transform ${tools.open ? 'rotate-180' : ''}`} />
            </button>
          )}

          {proofreader && header.exportActions.length > 0 && (
            <NavbarExportMenu label={header.exportMenuLabel} actions={header.exportActions} />
          )}

          <button
            type="button"
            title={fullscreen ? 'Exit fullscreen' : 'Enter fullscreen'}
            onClick={toggleFullscreen}
            className={ICON_BUTTON}
          >
            {fullscreen ? <Shrink aria-hidden className="size-4" /> : <Expand aria-hidden className="size-4" />}
            {fullscreen ? 'Windowed' : 'Fullscreen'}
          </button>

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
      </div>
    </header>
  );
}
