import { type ButtonHTMLAttributes, type KeyboardEvent, type ReactNode, type RefObject, useEffect, useLayoutEffect, useRef, useState } from 'react';
import { createPortal } from 'react-dom';
import { useLayer } from './layers';

export interface MenuProps {
  open: boolean;
  onClose(): void;
  /** The button that opens the menu: the menu sits under it, and a press on it is not an outside click. */
  anchor: RefObject<HTMLElement | null>;
  label?: string;
  /** The width of the panel. */
  className?: string;
  children: ReactNode;
}

const GAP = 4;
const MARGIN = 8;

interface Place {
  top: number;
  left: number;
}

// Under the anchor, right edges aligned; above it when it does not fit below
// and fits better above; always inside the window, so every entry can be reached.
function placeMenu(anchor: DOMRect, menu: { width: number; height: number }): Place {
  const below = anchor.bottom + GAP;
  const above = anchor.top - GAP - menu.height;
  const fitsBelow = below + menu.height <= window.innerHeight - MARGIN;
  const top = fitsBelow || above < MARGIN ? below : above;
  const left = Math.min(Math.max(MARGIN, anchor.right - menu.width), window.innerWidth - MARGIN - menu.width);
  return { top: Math.max(MARGIN, Math.min(top, window.innerHeight - MARGIN - menu.height)), left: Math.max(MARGIN, left) };
}

const itemsOf = (root: HTMLElement | null) =>
  root ? Array.from(root.querySelectorAll<HTMLElement>('[role="menuitem"]:not([disabled])')) : [];

/**
 * A menu on the menu layer (over the dialog it was opened from, if any),
 * placed at its anchor. It closes on a press
 * outside it and its anchor, on Escape and on Tab; the arrow keys, Home and
 * End move between its entries, and the first entry takes the focus on opening.
 */
export function Menu({ open, onClose, anchor, label, className = 'w-56', children }: MenuProps) {
  const panel = useRef<HTMLDivElement>(null);
  const [place, setPlace] = useState<Place | null>(null);
  // Menus lie below dialogs, so a dialog covers a menu left open behind it;
  // a menu opened from inside a dialog takes the layer just above dialogs.
  const [inDialog, setInDialog] = useState(false);
  const closeAndRefocus = () => {
    if (panel.current?.contains(document.activeElement)) anchor.current?.focus();
    onClose();
  };
  useLayer(open, closeAndRefocus);

  useLayoutEffect(() => {
    if (!open) return;
    const update = () => {
      const at = anchor.current?.getBoundingClientRect();
      const size = panel.current?.getBoundingClientRect();
      if (at && size) setPlace(placeMenu(at, size));
      setInDialog(Boolean(anchor.current?.closest('[data-layer="dialog"]')));
    };
    update();
    window.addEventListener('resize', update);
    window.addEventListener('scroll', update, true);
    return () => {
      window.removeEventListener('resize', update);
      window.removeEventListener('scroll', update, true);
    };
  }, [open, anchor]);

  const close = useRef(onClose);
  useEffect(() => {
    close.current = onClose;
  });
  const heldFocus = useRef(false);
  useEffect(() => {
    if (!open) return;
    heldFocus.current = false;
    itemsOf(panel.current)[0]?.focus();
    const onPress = (event: MouseEvent) => {
      const target = event.target as Node | null;
      if (!target || panel.current?.contains(target) || anchor.current?.contains(target)) return;
      close.current();
    };
    document.addEventListener('mousedown', onPress);
    return () => {
      document.removeEventListener('mousedown', onPress);
      // An entry chosen from the keyboard leaves the focus with the menu's button, not nowhere.
      const lost = !document.activeElement || document.activeElement === document.body;
      if (heldFocus.current && lost) anchor.current?.focus();
    };
  }, [open, anchor]);

  if (!open) return null;

  const onKeyDown = (event: KeyboardEvent) => {
    const items = itemsOf(panel.current);
    const at = items.indexOf(document.activeElement as HTMLElement);
    const move = (to: number) => {
      event.preventDefault();
      items[(to + items.length) % items.length]?.focus();
    };
    if (event.key === 'ArrowDown') move(at + 1);
    else if (event.key === 'ArrowUp') move(at < 0 ? -1 : at - 1);
    else if (event.key === 'Home') move(0);
    else if (event.key === 'End') move(-1);
    else if (event.key === 'Tab') {
      event.preventDefault();
      closeAndRefocus();
    }
  };

  return createPortal(
    <div
      ref={panel}
      role="menu"
      aria-label={label}
      data-layer="menu"
      onKeyDown={onKeyDown}
      onFocus={() => {
        heldFocus.current = true;
      }}
      style={place ? { top: place.top, left: place.left } : { top: 0, left: 0, visibility: 'hidden' }}
      className={`fixed ${inDialog ? 'z-(--layer-dialog-menu)' : 'z-(--layer-menu)'} rounded-md border border-line bg-surface py-1 text-ink shadow-lg ${className}`}
    >
      {children}
    </div>,
    document.body,
  );
}

export interface MenuItemProps extends ButtonHTMLAttributes<HTMLButtonElement> {
  danger?: boolean;
}

/** One entry of a `Menu`. */
export function MenuItem({ danger = false, className = '', ...rest }: MenuItemProps) {
  return (
    <button
      type="button"
      role="menuitem"
      tabIndex={-1}
      className={`block w-full px-3 py-1.5 text-left text-sm outline-none hover:bg-surface-raised focus:bg-surface-raised disabled:opacity-60 ${danger ? 'text-danger' : ''} ${className}`}
      {...rest}
    />
  );
}
