import { type KeyboardEvent, type ReactNode, type RefObject, useEffect, useRef } from 'react';
import { createPortal } from 'react-dom';
import { focusableIn } from './focus';
import { useLayer } from './layers';

export interface DialogProps {
  /** Whether the dialog shows; a closed dialog renders nothing. */
  open?: boolean;
  /** Asked for by Escape and, with `closeOnBackdrop`, by a click beside the panel. */
  onClose(): void;
  /** The id of the element that names the dialog, or else `label`. */
  labelledBy?: string;
  label?: string;
  closeOnBackdrop?: boolean;
  /** The element focused on opening; else the first focusable one, else the panel. */
  initialFocus?: RefObject<HTMLElement | null>;
  /** Width and padding of the panel. */
  className?: string;
  backdropTestId?: string;
  children: ReactNode;
}

/**
 * A modal dialog on the dialog layer: a dimmed backdrop, the focus moved into
 * the panel and kept there while it is the top layer, Escape to close, and
 * the focus handed back to where it was when the dialog closes.
 */
export function Dialog({
  open = true,
  onClose,
  labelledBy,
  label,
  closeOnBackdrop = false,
  initialFocus,
  className = 'w-[480px] max-w-[95vw] p-5',
  backdropTestId = 'dialog-backdrop',
  children,
}: DialogProps) {
  const panel = useRef<HTMLDivElement>(null);
  const isTop = useLayer(open, onClose);
  const isTopRef = useRef(isTop);
  isTopRef.current = isTop;

  useEffect(() => {
    if (!open) return;
    const before = document.activeElement instanceof HTMLElement ? document.activeElement : null;
    const root = panel.current;
    if (root) (initialFocus?.current ?? focusableIn(root)[0] ?? root).focus();
    // Focus that lands outside the panel (a click on the page behind, a
    // script) comes back, unless a layer above this one holds it.
    const keepFocus = (event: FocusEvent) => {
      const target = event.target as Node | null;
      if (!root || !isTopRef.current() || (target && root.contains(target))) return;
      (focusableIn(root)[0] ?? root).focus();
    };
    document.addEventListener('focusin', keepFocus);
    return () => {
      document.removeEventListener('focusin', keepFocus);
      if (before?.isConnected) before.focus();
    };
    // The focus moves once per opening; a new initialFocus object does not move it again.
  }, [open]);

  if (!open) return null;

  // Tab from the last element goes to the first, Shift+Tab from the first to the last.
  const onKeyDown = (event: KeyboardEvent) => {
    if (event.key !== 'Tab' || !panel.current) return;
    const items = focusableIn(panel.current);
    if (items.length === 0) {
      event.preventDefault();
      return;
    }
    const first = items[0];
    const last = items[items.length - 1];
    const active = document.activeElement;
    if (event.shiftKey && (active === first || active === panel.current)) {
      event.preventDefault();
      last.focus();
    } else if (!event.shiftKey && active === last) {
      event.preventDefault();
      first.focus();
    }
  };

  return createPortal(
    <div data-layer="dialog" className="fixed inset-0 z-(--layer-dialog) flex items-center justify-center p-4">
      <div
        data-testid={backdropTestId}
        aria-hidden="true"
        className="absolute inset-0 bg-black/60 backdrop-blur-sm"
        onClick={closeOnBackdrop ? onClose : undefined}
      />
      <div
        ref={panel}
        role="dialog"
        aria-modal="true"
        aria-labelledby={labelledBy}
        aria-label={labelledBy ? undefined : label}
        tabIndex={-1}
        onKeyDown={onKeyDown}
        className={`relative max-h-[calc(100vh-2rem)] overflow-y-auto rounded-xl border border-line bg-surface text-ink shadow-xl outline-none ${className}`}
      >
        {children}
      </div>
    </div>,
    document.body,
  );
}
