import { Loader2 } from 'lucide-react';
import type { RefObject } from 'react';
import { Menu, MenuItem } from '../components';
import type { Transcript } from '../core/commandTypes';
import type { RowActions } from './useRowActions';

export interface RowMenuProps {
  t: Transcript;
  open: boolean;
  onClose(): void;
  /** The row's "More" button. */
  anchor: RefObject<HTMLButtonElement | null>;
  actions: RowActions;
}

/** The "More" menu of one row. */
export function RowMenu({ t, open, onClose, anchor, actions }: RowMenuProps) {
  const exporting = actions.fixtureBusy === t.id;
  const formatting = actions.qaBusy === t.id;
  return (
    <Menu open={open} onClose={onClose} anchor={anchor} label={`Actions for ${t.filename}`}>
      <MenuItem onClick={() => actions.copyId(t)}>Copy transcript ID</MenuItem>
      <MenuItem onClick={() => actions.copyText(t)}>Copy text</MenuItem>
      <MenuItem disabled={formatting} onClick={() => void actions.viewQa(t)}>
        {formatting ? <span className="flex items-center gap-1"><Loader2 size={12} className="animate-spin" />Q&amp;A…</span> : 'View Q&A'}
      </MenuItem>
      <MenuItem disabled={exporting} onClick={() => void actions.exportFixture(t)}>
        {exporting ? <span className="flex items-center gap-1"><Loader2 size={12} className="animate-spin" />Exporting fixture…</span> : 'Export web preview fixture…'}
      </MenuItem>
      <MenuItem onClick={() => actions.exportTranscript(t)}>Export…</MenuItem>
      <MenuItem danger onClick={() => void actions.remove(t)}>Delete</MenuItem>
    </Menu>
  );
}
