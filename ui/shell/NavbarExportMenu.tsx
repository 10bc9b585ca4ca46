import { ChevronDown, ChevronRight, Download } from 'lucide-react';
import { useRef, useState } from 'react';
import { Menu, MenuItem } from '../components';
import { chooseExportAction, type ExportEntry } from '../core/pageStores';

interface NavbarExportMenuProps {
  label: string;
  actions: ExportEntry[];
}

/**
 * The editor's Export button and its menu, one level of submenus deep. A
 * choice goes out as a request the editor runs at once, inside the click.
 */
export function NavbarExportMenu({ label, actions }: NavbarExportMenuProps) {
  const [open, setOpen] = useState(false);
  const [expanded, setExpanded] = useState<string | null>(null);
  const button = useRef<HTMLButtonElement>(null);

  const close = () => {
    setOpen(false);
    setExpanded(null);
  };

  const choose = (action: ExportEntry) => {
    close();
    chooseExportAction(action.id);
  };

  return (
    <>
      <button
        ref={button}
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
      {/* On the menu layer, drawn into the body: the bar's own layer would put it under the player bar below. */}
      <Menu open={open} onClose={close} anchor={button} label={label} className="min-w-[220px]">
        {actions.map((action) => {
          const children = action.children ?? [];
          if (children.length === 0) {
            return (
              <MenuItem key={action.id} onClick={() => choose(action)}>
                {action.label}
              </MenuItem>
            );
          }
          const isExpanded = expanded === action.id;
          return (
            <div key={action.id}>
              <MenuItem aria-haspopup="menu" aria-expanded={isExpanded} onClick={() => setExpanded(isExpanded ? null : action.id)}>
                <span className="flex items-center justify-between gap-2">
                  {action.label}
                  <ChevronRight aria-hidden className={`size-3.5 transition-transform ${isExpanded ? 'rotate-90' : ''}`} />
                </span>
              </MenuItem>
              {isExpanded && (
                <div role="group" aria-label={action.label} className="pl-3">
                  {children.map((child) => (
                    <MenuItem key={child.id} onClick={() => choose(child)}>
                      <span className="text-xs">{child.label}</span>
                    </MenuItem>
                  ))}
                </div>
              )}
            </div>
          );
        })}
      </Menu>
    </>
  );
}
