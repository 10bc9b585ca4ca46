// A red pointer for presenting the screen: on and off by Cmd/Ctrl+Shift+L
// (Escape switches it off), following the mouse or the first touch point at
// most once per animation frame, and letting every pointer event through.

import { useEffect, useRef, useState } from 'react';
import { laserKeyAction } from './proofreaderKeys';

export interface LaserPointerProps {
  enabled: boolean;
  onEnabledChange(on: boolean): void;
}

export const LASER_LABEL = 'Laser pointer · Esc off · ⌘⇧L / Ctrl+Shift+L toggle';

interface Point {
  x: number;
  y: number;
}

const centre = (): Point => ({ x: window.innerWidth / 2, y: window.innerHeight / 2 });

export function LaserPointer({ enabled, onEnabledChange }: LaserPointerProps) {
  const latest = useRef({ enabled, onEnabledChange });
  latest.current = { enabled, onEnabledChange };
  const [point, setPoint] = useState<Point>(centre);

  // The keys work in every target, text fields included.
  useEffect(() => {
    const onKey = (event: KeyboardEvent) => {
      const action = laserKeyAction(event, latest.current.enabled);
      if (!action) return;
      event.preventDefault();
      latest.current.onEnabledChange(action === 'off' ? false : !latest.current.enabled);
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, []);

  useEffect(() => {
    if (!enabled) return;
    setPoint(centre());
    let frame: number | null = null;
    let pending: Point | null = null;
    const schedule = (next: Point) => {
      pending = next;
      frame ??= requestAnimationFrame(() => {
        frame = null;
        if (pending) setPoint(pending);
      });
    };
    const onMouse = (event: MouseEvent) => schedule({ x: event.clientX, y: event.clientY });
    const onTouch = (event: TouchEvent) => {
      const touch = event.touches[0];
      if (touch) schedule({ x: touch.clientX, y: touch.clientY });
    };
    window.addEventListener('mousemove', onMouse, { passive: true });
    window.addEventListener('touchmove', onTouch, { passive: true });
    return () => {
      window.removeEventListener('mousemove', onMouse);
      window.removeEventListener('touchmove', onTouch);
      if (frame !== null) cancelAnimationFrame(frame);
    };
  }, [enabled]);

  if (!enabled) return null;
  return (
    <div className="pointer-events-none fixed inset-0 z-(--layer-preview)" data-testid="laser-pointer" data-x={point.x} data-y={point.y} aria-hidden="true">
      <div className="absolute h-px w-16 -translate-x-1/2 bg-red-500/80" style={{ left: point.x, top: point.y }} />
      <div className="absolute h-16 w-px -translate-y-1/2 bg-red-500/80" style={{ left: point.x, top: point.y }} />
      <div className="absolute size-10 -translate-x-1/2 -translate-y-1/2 animate-ping rounded-full border-2 border-red-500" style={{ left: point.x, top: point.y }} />
      <div
        className="absolute flex size-4 -translate-x-1/2 -translate-y-1/2 items-center justify-center rounded-full bg-red-600 shadow-[0_0_16px_6px_rgba(239,68,68,0.7)]"
        style={{ left: point.x, top: point.y }}
      >
        <div className="size-1.5 rounded-full bg-white" />
      </div>
      <div className="absolute left-4 rounded bg-red-700/90 px-2 py-1 text-xs text-white" style={{ top: 'calc(var(--app-navbar-height, 0px) + var(--proofreader-sticky-height, 0px) + 8px)' }}>
        {LASER_LABEL}
      </div>
    </div>
  );
}
