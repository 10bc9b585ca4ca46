import type { ReactNode } from 'react';
import { Link, useLocation } from 'react-router';

export const SETTINGS_ENTRIES = [
  { label: 'User', path: '/settings/user' },
  { label: 'Transcripts', path: '/settings/transcripts' },
  { label: 'Account', path: '/settings/account' },
] as const;

/** Whether a settings entry is the current page or a page below it. */
export function isSettingsEntryActive(entryPath: string, pathname: string): boolean {
  return pathname === entryPath || pathname.startsWith(`${entryPath}/`);
}

export interface SettingsLayoutProps {
  title: string;
  subtitle: string;
  children?: ReactNode;
}

/** The frame of every settings page: the settings navigation beside (from 1024 px) or above the page. */
export function SettingsLayout({ title, subtitle, children }: SettingsLayoutProps) {
  const { pathname } = useLocation();
  return (
    <div className="grid grid-cols-1 gap-6 py-6 lg:grid-cols-[220px_minmax(0,1fr)]">
      <nav aria-label="Settings" className="h-fit rounded-xl border border-white/10 bg-white/5 p-3">
        <p className="px-2 pb-2 text-xs font-semibold uppercase tracking-wider text-ink-subtle">Settings</p>
        <ul className="flex flex-col gap-1">
          {SETTINGS_ENTRIES.map((entry) => {
            const active = isSettingsEntryActive(entry.path, pathname);
            return (
              <li key={entry.path}>
                <Link
                  to={entry.path}
                  aria-current={active ? 'page' : undefined}
                  className={
                    active
                      ? 'block rounded-md bg-white/15 px-2 py-1.5 text-sm text-white'
                      : 'block rounded-md px-2 py-1.5 text-sm text-white/60 hover:text-white'
                  }
                >
                  {entry.label}
                </Link>
              </li>
            );
          })}
        </ul>
      </nav>
      <section aria-labelledby="settings-title" className="min-w-0">
        <h1 id="settings-title" className="text-2xl font-bold text-ink">
          {title}
        </h1>
        <p className="mt-1 text-sm text-ink-subtle">{subtitle}</p>
        <div className="mt-6">{children}</div>
      </section>
    </div>
  );
}
