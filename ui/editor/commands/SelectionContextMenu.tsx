// The transcript column's selection menu: a right click on a selected range
// opens actions on it (preview, re-transcription, proof and speaker changes,
// word inspection, Q&A), and a floating "Q&A" button offers the Q&A actions
// for the current selection. The items are the menu rows of the operations
// table (actions.ts). Words and labels are shown as text only.

import { createContext, Fragment, type MouseEvent as ReactMouseEvent, type ReactNode, useCallback, useContext, useEffect, useRef, useState } from 'react';
import { createPortal } from 'react-dom';
import { type TimeRange, useAudioSyncSelector } from '../../playback';
import { type ActionDescriptor, type ApplyWords, type ChannelOption, type MenuContext, type MenuItemView, menuView, PROOFREADER_ACTIONS, type WordAnswer } from '../actions';
import { type InspectorPayload, inspectorPayload, isUsableRange, menuPosition, type Position, rangeHeader, windowSize, wordsInRange } from './selectionMenu';
import { WordJsonInspector } from './WordJsonInspector';

export { type ChannelOption, LISTEN_TRAIL_OFF_TIP, SPEAKER_PROMPT } from '../actions';

/**
 * The word-changing operations (Q&A conversion, proof removal, speaker
 * rename) answer their next list, which the menu hands to `onApplyWords`
 * with the item's undo policy.
 */
export interface SelectionContextMenuProps<W extends { start: number; end: number } = { start: number; end: number }> {
  /** The words whose times the menu looks in. */
  localWords: readonly W[];
  /**
   * The list as it stands now, read when the inspector opens (the
   * confirmations since `localWords` included); `localWords` when not given.
   */
  readWords?(): readonly W[];
  children: ReactNode;
  onCopyQA(range: TimeRange): unknown;
  onConvertQA(range: TimeRange): WordAnswer;
  onOpenSelectionPreview?(request: { range: TimeRange; anchor: Position }): void;
  onRetranscribeMixRange?(range: TimeRange): void;
  onRetranscribeChannelRange?(index: number, range: TimeRange): void;
  retranscribeChannelOptions?: readonly ChannelOption[];
  listenTrailEnabled?: boolean;
  onRemoveProofForRange?(range: TimeRange): WordAnswer;
  onRenameSpeakerForTimeRange?(range: TimeRange, label: string): WordAnswer;
  /** Takes the list a word-changing item answered, with its undo policy. */
  onApplyWords?: ApplyWords;
  /** The operations table whose menu items it shows. */
  table?: readonly ActionDescriptor[];
}

export interface OpenMenuRequest {
  clientX: number;
  clientY: number;
  range: TimeRange;
}

export const INSPECTOR_MENU_TITLE = 'Selection · word timings (JSON)';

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
  readWords,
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
  onApplyWords,
  table = PROOFREADER_ACTIONS,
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

  const runQa = async (kind: QaKind, run: () => unknown) => {
    setBusy(kind);
    try {
      await run();
      setMenu(null);
      setFloatingOpen(false);
    } catch {
      // The page reports the failure; the menu only drops its busy mark.
    } finally {
      setBusy(null);
    }
  };

  const inspect = (source: InspectorPayload['source'], range: TimeRange) => {
    setInspector(inspectorPayload(source, range, readWords?.() ?? localWords));
    setMenu(null);
    setFloatingOpen(false);
  };

  const context = (range: TimeRange, anchor: Position, source: InspectorPayload['source']): MenuContext => ({
    range,
    anchor,
    source,
    hasWords: wordsInRange(localWords, range).length > 0,
    busy,
    listenTrailOn: listenTrailEnabled,
    channels: retranscribeChannelOptions,
    ops: {
      openSelectionPreview: onOpenSelectionPreview,
      retranscribeMix: onRetranscribeMixRange,
      retranscribeChannel: onRetranscribeChannelRange,
      removeProof: onRemoveProofForRange,
      renameSpeaker: onRenameSpeakerForTimeRange,
      inspect,
      runQa,
      copyQa: onCopyQA,
      convertQa: onConvertQA,
      applyWords: onApplyWords,
      close: () => setMenu(null),
    },
  });

  const items = (list: readonly MenuItemView[]) =>
    list.map((item) => (
      <Item key={item.key} disabled={item.disabled} title={item.title} busy={item.busy} onClick={() => void item.run()}>
        {item.label}
      </Item>
    ));

  const menuBody = (open: OpenMenu) => {
    const { range, position } = open;
    const sections = menuView(table, context(range, position, 'contextMenu'));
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
        {sections.map((section, index) => (
          <Fragment key={section[0]?.group ?? index}>
            {items(section)}
            {index < sections.length - 1 && <Separator />}
          </Fragment>
        ))}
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
                {menuView(table, context(usable, { left: 0, top: 0 }, 'floating'), ['qa']).flatMap(items)}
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
