import { ChevronDown, ChevronRight, Download } from 'lucide-react';
import { useEffect, useRef, useState } from 'react';
import type { ExportAction } from '../core/pageStores';

interface NavbarExportMenuProps {
  label: string;
  actions: ExportAction[];
}

const ROW = 'flex w-full items-center justify-between gap-2 rounded px-3 py-1.5 text-left text-sm text-white/85 hover:bg-white/10';

/** The editor's Export button and its menu, one level of submenus deep. */
export function NavbarExportMenu({ label, actions }: NavbarExportMenuProps) {
  const [open, setOpen] = useState(false);
  const [expanded, setExpanded] = useState<string | null>(null);
  const root = useRef<HTMLDivElement>(null);

  const close = () => {
    setOpen(false);
    setExpanded(null);
  };

  useEffect(() => {
    if (!open) return;
    const onMouseDown = (event: MouseEvent) => {
      if (root.current && event.target instanceof Node && root.current.contains(event.target)) return;
      setOpen(false);
      setExpanded(null);
    };
    const onKeyDown = (event: KeyboardEvent) => {
      if (event.key !== 'Escape' || event.defaultPrevented) return;
      // Consumed, so the same press does not also close something behind the menu.
      event.preventDefault();
      setOpen(false);
      setExpanded(null);
    };
    document.addEventListener('mousedown', onMouseDown);
    document.addEventListener('keydown', onKeyDown);
    return () => {
      document.removeEventListener('mousedown', onMouseDown);
      document.removeEventListener('keydown', onKeyDown);
    };
  }, [open]);

  const choose = (action: ExportAction) => {
    close();
    action.onSelect?.();
  };

  return (
    <div ref={root} className="relative">
      <button
        type="button"
        title={label}
        aria-haspopup="menu"
        aria-expanded={open}
        onClick={() => {
          setOpen(!open);
          setExpanded(null);
        }}
        className="flex items-center gap-1.5 rounded-md px-2.5 py-1.5 text-sm text-white/80 hover:bg-white/10 hover:text-white"
      >
        <Download aria-hidden className="size-4" />
        {label}
        <ChevronDown aria-hidden className={`size-3.5 transition-transform ${open ? 'rotate-180' : ''}`} />
      </button>
      {open && (
        <div role="menu" aria-label={label} className="absolute top-full right-0 mt-1 min-w-[220px] rounded-lg border border-white/10 bg-slate-900 p-1 shadow-xl">
          {actions.map((action) => {
            const children = action.children ?? [];
            if (children.length === 0) {
              return (
                <button key={action.id} type="button" role="menuitem" className={ROW} onClick={() => choose(action)}>
                  {action.label}
                </button>
              );
            }
            const isExpanded = expanded === action.id;
            return (
              <div key={action.id}>
                <button
                  type="button"
                  role="menuitem"
                  aria-haspopup="menu"
                  aria-expanded={isExpanded}
                  className={ROW}
                  onClick={() => setExpanded(isExpanded ? null : action.id)}
                >
                  {action.label}
                  <ChevronRight aria-hidden className={`size-3.5 transition-transform ${isExpanded ? 'rotate-90' : ''}`} />
                </button>
                {isExpanded && (
                  <div role="group" aria-label={action.label} className="pl-3">
                    {children.map((child) => (
                      <button key={child.id} type="button" role="menuitem" className={`${ROW} text-xs`} onClick={() => choose(child)}>
                        {child.label}
                      </button>
                    ))}
                  </div>
                )}
              </div>
            );
          })}
        </div>
      )}
    </div>
  );
}
