// The floating layers open right now (dialogs and menus), in the order they
// opened. Only the top one answers Escape and keeps the focus, so a menu
// inside a dialog closes before the dialog does.

import { useEffect, useRef } from 'react';

interface OpenLayer {
  id: symbol;
  onEscape(): void;
}

const open: OpenLayer[] = [];

function onKeyDown(event: KeyboardEvent) {
  if (event.key !== 'Escape' || event.defaultPrevented) return;
  const top = open.at(-1);
  if (!top) return;
  event.preventDefault();
  top.onEscape();
}

function push(layer: OpenLayer) {
  if (open.length === 0) document.addEventListener('keydown', onKeyDown);
  open.push(layer);
}

function remove(id: symbol) {
  const at = open.findIndex((layer) => layer.id === id);
  if (at >= 0) open.splice(at, 1);
  if (open.length === 0) document.removeEventListener('keydown', onKeyDown);
}

/** How many layers are open; for tests. */
export const openLayerCount = () => open.length;

/**
 * Registers a layer while `active` holds; returns whether it is the top one
 * at the time of asking. Escape goes to the top layer's `onEscape`.
 */
export function useLayer(active: boolean, onEscape: () => void): () => boolean {
  const id = useRef(Symbol('layer')).current;
  const escape = useRef(onEscape);
  useEffect(() => {
    escape.current = onEscape;
  });
  useEffect(() => {
    if (!active) return;
    push({ id, onEscape: () => escape.current() });
    return () => remove(id);
  }, [active, id]);
  return () => open.at(-1)?.id === id;
}
