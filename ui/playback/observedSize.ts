// The size of an observed element as a resize report gives it: its border
// box, as getBoundingClientRect would measure it (untransformed), without
// the layout such a read forces.

export function borderBoxWidth(entry: ResizeObserverEntry): number {
  const box = entry.borderBoxSize?.[0];
  return box ? box.inlineSize : entry.contentRect.width;
}

export function borderBoxHeight(entry: ResizeObserverEntry): number {
  const box = entry.borderBoxSize?.[0];
  return box ? box.blockSize : entry.contentRect.height;
}
