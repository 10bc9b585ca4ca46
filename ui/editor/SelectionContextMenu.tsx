// The transcript column's selection menu: a right click on a selected range
// opens actions on it (preview, re-transcription, proof and speaker changes,
// word inspection, Q&A), and a floating "Q&A" button offers the Q&A actions
// for the current selection. Words and labels are shown as text only.

import { createContext, type MouseEvent as ReactMouseEvent, type ReactNode, useCallback, useContext, useEffect, useRef, useState } from 'react';
import { createPortal } from 'react-dom';
import { type TimeRange, useAudioSyncSelector } from '../playback';
import { type InspectorPayload, inspectorPayload, isUsableRange, menuPosition, type Position, rangeHeader, windowSize, wordsInRange } from './selectionMenu';
import { WordJsonInspector } from './WordJsonInspector';

export interface ChannelOption {
  index: number;
  label: string;
}

export interface SelectionContextMenuProps<W extends { start: number; end: number } = { start: number; end: number }> {
  localWords: readonly W[];
  children: ReactNode;
  onCopyQA(range: TimeRange): unknown;
  onConvertQA(range: TimeRange): unknown;
  onOpenSelectionPreview?(request: { range: TimeRange; anchor: Position }): void;
  onRetranscribeMixRange?(range: TimeRange): void;
  onRetranscribeChannelRange?(index: number, range: TimeRange): void;
  retranscribeChannelOptions?: readonly ChannelOption[];
  listenTrailEnabled?: boolean;
  onRemoveProofForRange?(range: TimeRange): void;
  onRenameSpeakerForTimeRange?(range: TimeRange, label: string): void;
}

export interface OpenMenuRequest {
  clientX: number;
  clientY: number;
  range: TimeRange;
}

export const INSPECTOR_MENU_TITLE = 'Selection · word timings (JSON)';
export const SPEAKER_PROMPT = 'New speaker label for selected words (e.g. CH-1234):';
export const LISTEN_TRAIL_OFF_TIP = 'Turn on listen trail (ear icon) first';

const OpenMenuContext = createContext<((request: OpenMenuRequest) => void) | null>(null);

/** The selection menu's open operation, for the editor inside it; nothing outside a menu. */
export const useOpenSelectionMenu = () => useContext(OpenMenuContext);

type QaKind = 'copy' | 'convert';

interface OpenMenu {
  range: TimeRange;
  position: Position;
}

const sameRange = (a: TimeRange | null, b: TimeRange | null) => a === b || (!!a && !!b && a.start === b.start && a.end === b.end);

function Spinner() {
  return <span aria-hidden="true" data-testid="qa-spinner" className="inline-block size-3 animate-spin rounded-full border-2 border-current border-t-transparent" />;
}

interface ItemProps {
  children: ReactNode;
  onClick(): void;
  disabled?: boolean;
  title?: string;
  busy?: boolean;
}

function Item({ children, onClick, disabled = false, title, busy = false }: ItemProps) {
  return (
    <button
      type="button"
      role="menuitem"
      disabled={disabled}
      title={title}
      onClick={onClick}
      className="flex w-full items-center gap-2 px-3 py-1.5 text-left text-sm hover:bg-surface-raised disabled:cursor-default disabled:opacity-50 disabled:hover:bg-transparent"
    >
      <span className="flex w-3 justify-center">{busy ? <Spinner /> : null}</span>
      <span className="flex-1">{children}</span>
    </button>
  );
}

const Separator = () => <div role="separator" className="my-1 border-t border-line" />;

export function SelectionContextMenu<W extends { start: number; end: number }>({
  localWords,
  children,
  onCopyQA,
  onConvertQA,
  onOpenSelectionPreview,
  onRetranscribeMixRange,
  onRetranscribeChannelRange,
  retranscribeChannelOptions = [],
  listenTrailEnabled = true,
  onRemoveProofForRange,
  onRenameSpeakerForTimeRange,
}: SelectionContextMenuProps<W>) {
  const selection = useAudioSyncSelector((sync) => sync.selection, sameRange);
  const usable = isUsableRange(selection) ? selection : null;
  const [menu, setMenu] = useState<OpenMenu | null>(null);
  const [floatingOpen, setFloatingOpen] = useState(false);
  const [busy, setBusy] = useState<QaKind | null>(null);
  const [inspector, setInspector] = useState<InspectorPayload<W> | null>(null);
  const menuRef = useRef<HTMLDivElement>(null);
  const floatingRef = useRef<HTMLDivElement>(null);

  const openMenu = useCallback((request: OpenMenuRequest) => {
    if (!isUsableRange(request.range)) return;
    setMenu({ range: { start: request.range.start, end: request.range.end }, position: menuPosition(request.clientX, request.clientY, windowSize()) });
  }, []);

  const onContextMenu = (event: ReactMouseEvent<HTMLDivElement>) => {
    if ((event.target as Element).closest?.('[data-proofreader-plain-transcript="true"]')) return;
    if (!usable) return;
    event.preventDefault();
    openMenu({ clientX: event.clientX, clientY: event.clientY, range: usable });
  };

  // A press outside or Escape closes the open menu; the listeners live only while it is open.
  useEffect(() => {
    if (!menu) return;
    const onPress = (event: MouseEvent) => {
      if (menuRef.current?.contains(event.target as Node)) return;
      setMenu(null);
    };
    const onKey = (event: KeyboardEvent) => {
      if (event.key === 'Escape') setMenu(null);
    };
    document.addEventListener('mousedown', onPress);
    document.addEventListener('keydown', onKey);
    return () => {
      document.removeEventListener('mousedown', onPress);
      document.removeEventListener('keydown', onKey);
    };
  }, [menu]);

  useEffect(() => {
    if (!floatingOpen) return;
    const onPress = (event: MouseEvent) => {
      if (floatingRef.current?.contains(event.target as Node)) return;
      setFloatingOpen(false);
    };
    document.addEventListener('mousedown', onPress);
    return () => document.removeEventListener('mousedown', onPress);
  }, [floatingOpen]);

  const runQa = async (kind: QaKind, range: TimeRange) => {
    setBusy(kind);
    try {
      await (kind === 'copy' ? onCopyQA(range) : onConvertQA(range));
      setMenu(null);
      setFloatingOpen(false);
    } catch {
      // The page reports the failure; the menu only drops its busy mark.
    } finally {
      setBusy(null);
    }
  };

  const inspect = (source: InspectorPayload['source'], range: TimeRange) => {
    setInspector(inspectorPayload(source, range, localWords));
    setMenu(null);
    setFloatingOpen(false);
  };

  const renameSpeaker = (range: TimeRange) => {
    const answer = window.prompt(SPEAKER_PROMPT, '');
    const label = answer?.trim() ?? '';
    if (label === '') return;
    setMenu(null);
    onRenameSpeakerForTimeRange?.(range, label);
  };

  const qaItems = (range: TimeRange, source: InspectorPayload['source']) => {
    const empty = wordsInRange(localWords, range).length === 0;
    return (
      <>
        <Item disabled={empty} onClick={() => inspect(source, range)}>
          Inspect highlighted words JSON
        </Item>
        <Item disabled={empty || busy === 'copy'} busy={busy === 'copy'} onClick={() => void runQa('copy', range)}>
          Copy as Q&amp;A
        </Item>
        <Item disabled={empty || busy === 'convert'} busy={busy === 'convert'} onClick={() => void runQa('convert', range)}>
          Convert to Q&amp;A (in-place)
        </Item>
      </>
    );
  };

  const menuBody = (open: OpenMenu) => {
    const { range, position } = open;
    const retranscribes = !!onOpenSelectionPreview || !!onRetranscribeMixRange || !!onRetranscribeChannelRange;
    const proofs = !!onRemoveProofForRange || !!onRenameSpeakerForTimeRange;
    const then = (action: () => void) => () => {
      setMenu(null);
      action();
    };
    return (
      <div
        ref={menuRef}
        role="menu"
        aria-label="Selection actions"
        data-testid="selection-context-menu"
        className="fixed z-(--layer-menu) w-[260px] max-w-[95vw] rounded-lg border border-line-strong bg-surface py-1 text-ink shadow-2xl"
        style={{ left: position.left, top: position.top }}
      >
        <div className="px-3 py-1 font-mono text-xs text-ink-muted" data-testid="selection-menu-range">
          {rangeHeader(range)}
        </div>
        {retranscribes && (
          <>
            {onOpenSelectionPreview && <Item onClick={then(() => onOpenSelectionPreview({ range, anchor: position }))}>Play selection (preview)</Item>}
            {onRetranscribeMixRange && <Item onClick={then(() => onRetranscribeMixRange(range))}>Retranscribe (mix)</Item>}
            {onRetranscribeChannelRange &&
              retranscribeChannelOptions.map((option) => (
                <Item key={option.index} onClick={then(() => onRetranscribeChannelRange(option.index, range))}>
                  {`Retranscribe · ${option.label || `Channel ${option.index + 1}`}`}
                </Item>
              ))}
            <Separator />
          </>
        )}
        {proofs && (
          <>
            {onRemoveProofForRange && (
              <Item disabled={!listenTrailEnabled} title={listenTrailEnabled ? undefined : LISTEN_TRAIL_OFF_TIP} onClick={then(() => onRemoveProofForRange(range))}>
                Remove proof (clear green) for selection
              </Item>
            )}
            {onRenameSpeakerForTimeRange && <Item onClick={() => renameSpeaker(range)}>Change speaker for selection…</Item>}
            <Separator />
          </>
        )}
        {qaItems(range, 'contextMenu')}
      </div>
    );
  };

  return (
    <OpenMenuContext.Provider value={openMenu}>
      <div className="relative" data-testid="selection-context-area" onContextMenu={onContextMenu}>
        {children}
        {usable && (
          <div ref={floatingRef} className="absolute top-2 right-2 z-(--layer-raised)">
            <button
              type="button"
              title="Q&A actions for selection"
              aria-expanded={floatingOpen}
              onClick={() => setFloatingOpen((was) => !was)}
              className="rounded-md border border-line-strong bg-surface-raised px-2 py-1 text-xs font-medium text-ink shadow hover:bg-line"
            >
              Q&amp;A
            </button>
            {floatingOpen && (
              <div role="menu" aria-label="Q&A actions" data-testid="floating-qa-menu" className="absolute right-0 mt-1 w-[240px] rounded-lg border border-line-strong bg-surface py-1 text-ink shadow-2xl">
                {qaItems(usable, 'floating')}
              </div>
            )}
          </div>
        )}
      </div>
      {menu && createPortal(menuBody(menu), document.body)}
      <WordJsonInspector open={inspector !== null} onClose={() => setInspector(null)} payload={inspector} title={INSPECTOR_MENU_TITLE} />
    </OpenMenuContext.Provider>
  );
}
