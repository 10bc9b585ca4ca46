// A draggable window showing the words of a range as formatted JSON. It
// opens where the user last left it and stays 8 px inside the window while
// dragged. The JSON is shown as text: the words come from files.

import { type PointerEvent, useLayoutEffect, useRef, useState } from 'react';
import { createPortal } from 'react-dom';
import { failureText } from '../../core/failureText';
import { clampInspector, inspectorText, type Position, readInspectorPosition, storeInspectorPosition, windowSize } from './selectionMenu';

export interface WordJsonInspectorProps {
  open: boolean;
  onClose(): void;
  payload: unknown;
  title?: string;
}

export const INSPECTOR_TITLE = 'Selection · word JSON';

const storage = () => {
  try {
    return typeof window === 'undefined' ? null : window.localStorage;
  } catch {
    return null;
  }
};

export function WordJsonInspector({ open, ...props }: WordJsonInspectorProps) {
  return open ? <OpenInspector {...props} /> : null;
}

interface Drag {
  pointerId: number;
  x: number;
  y: number;
  start: Position;
}

// Mounted on each opening, so the position is read afresh each time.
function OpenInspector({ onClose, payload, title = INSPECTOR_TITLE }: Omit<WordJsonInspectorProps, 'open'>) {
  const [position, setPosition] = useState<Position>(() => readInspectorPosition(storage(), typeof window === 'undefined' ? null : windowSize()));
  const [copyFailure, setCopyFailure] = useState<string | null>(null);
  const panel = useRef<HTMLDivElement>(null);
  const drag = useRef<Drag | null>(null);
  const latest = useRef(position);
  useLayoutEffect(() => {
    latest.current = position;
  });
  const text = inspectorText(payload);

  const onPointerDown = (event: PointerEvent<HTMLDivElement>) => {
    if (event.button !== 0) return;
    if ((event.target as Element).closest('button')) return;
    event.currentTarget.setPointerCapture(event.pointerId);
    drag.current = { pointerId: event.pointerId, x: event.clientX, y: event.clientY, start: latest.current };
  };
  const onPointerMove = (event: PointerEvent<HTMLDivElement>) => {
    const current = drag.current;
    if (!current || current.pointerId !== event.pointerId) return;
    const size = { width: panel.current?.offsetWidth ?? 0, height: panel.current?.offsetHeight ?? 0 };
    const next = clampInspector({ left: current.start.left + event.clientX - current.x, top: current.start.top + event.clientY - current.y }, size, windowSize());
    latest.current = next;
    setPosition(next);
  };
  const onPointerEnd = (event: PointerEvent<HTMLDivElement>) => {
    const current = drag.current;
    if (!current || current.pointerId !== event.pointerId) return;
    drag.current = null;
    storeInspectorPosition(storage(), latest.current);
    if (event.currentTarget.hasPointerCapture(event.pointerId)) event.currentTarget.releasePointerCapture(event.pointerId);
  };

  const copy = async () => {
    setCopyFailure(null);
    try {
      await navigator.clipboard.writeText(text);
    } catch (failure) {
      setCopyFailure(`Copy failed: ${failureText(failure)}`);
    }
  };

  return createPortal(
    <div
      ref={panel}
      role="dialog"
      aria-label={title}
      data-testid="word-json-inspector"
      className="fixed z-(--layer-menu) flex max-h-[70vh] w-[380px] flex-col overflow-hidden rounded-lg border border-line-strong bg-surface text-ink shadow-2xl"
      style={{ left: position.left, top: position.top }}
    >
      <div
        data-testid="word-json-inspector-title"
        className="flex cursor-move touch-none items-center gap-2 border-b border-line bg-surface-raised px-3 py-1.5 select-none"
        onPointerDown={onPointerDown}
        onPointerMove={onPointerMove}
        onPointerUp={onPointerEnd}
        onPointerCancel={onPointerEnd}
      >
        <span className="flex-1 truncate text-xs font-medium">{title}</span>
        <button type="button" className="rounded px-1.5 text-xs hover:bg-line" onClick={() => void copy()}>
          Copy
        </button>
        <button type="button" className="rounded px-1.5 text-xs hover:bg-line" onClick={onClose}>
          Close
        </button>
      </div>
      {copyFailure !== null && (
        <p role="alert" className="px-3 py-1 text-xs text-red-400">
          {copyFailure}
        </p>
      )}
      <pre data-testid="word-json-inspector-text" className="min-h-0 flex-1 overflow-auto p-3 font-mono text-xs whitespace-pre">
        {text}
      </pre>
    </div>,
    document.body,
  );
}
