// Controls the two settings pages share: the card's sections and the
// check-box row that toggles wherever it is clicked.

import type { ReactNode } from 'react';

export function SettingsSection({ title, note, children, first = false }: { title: string; note?: string; children: ReactNode; first?: boolean }) {
  return (
    <section className={first ? '' : 'border-t border-line pt-5'}>
      <h2 className="text-base font-semibold text-ink">{title}</h2>
      {note && <p className="mt-1 text-sm text-ink-subtle">{note}</p>}
      <div className="mt-3 flex flex-col gap-3">{children}</div>
    </section>
  );
}

/** A check box with its title and note; the whole row is its label, so a click anywhere toggles it. */
export function CheckboxRow({ title, note, checked, onChange }: { title: string; note: string; checked: boolean; onChange(checked: boolean): void }) {
  return (
    <label className="flex cursor-pointer items-start gap-3 rounded-md px-2 py-1.5 hover:bg-surface-raised">
      <input type="checkbox" className="mt-0.5" checked={checked} onChange={(event) => onChange(event.target.checked)} />
      <span>
        <span className="block text-sm text-ink">{title}</span>
        <span className="block text-xs text-ink-subtle">{note}</span>
      </span>
    </label>
  );
}

export const fieldClass = 'w-full rounded-md border border-line-strong bg-surface-sunken px-2.5 py-1.5 text-sm text-ink placeholder:text-ink-subtle focus-visible:outline-2 focus-visible:outline-link';
