// The navigation bar's rules as pure functions: its items and which is
// active, hide on scroll, and the administration address.

export const DESKTOP_VERSION = '2.2.0';
export const FORCED_SYNC_DELAY_MS = 3000;
export const PERIODIC_SYNC_MS = 300000;
export const NAVBAR_HEIGHT_VARIABLE = '--app-navbar-height';

export interface NavItem {
  label: string;
  kind: 'route' | 'platformAdminBrowser';
  target: string;
}

export const ROUTE_ITEMS: readonly NavItem[] = [
  { label: 'Transcripts', kind: 'route', target: '/transcripts' },
  { label: 'Recipes', kind: 'route', target: '/recipes' },
  { label: 'Settings', kind: 'route', target: '/settings/transcripts' },
];
export const ADMIN_ITEM: NavItem = { label: 'Admin', kind: 'platformAdminBrowser', target: '/admin' };

export const navItems = (adminAllowed: boolean): readonly NavItem[] => (adminAllowed ? [...ROUTE_ITEMS, ADMIN_ITEM] : ROUTE_ITEMS);

/** A route item is active on its target and below it. */
export const isNavItemActive = (item: NavItem, pathname: string): boolean =>
  item.kind === 'route' && (pathname === item.target || pathname.startsWith(`${item.target}/`));

const SCROLL_STEP = 10;

/** Whether the bar shows after a scroll to `y` from `previousY`; a move of 10 px or less keeps `visible`. */
export function visibleAfterScroll(visible: boolean, y: number, previousY: number): boolean {
  if (y < SCROLL_STEP) return true;
  if (y > previousY + SCROLL_STEP) return false;
  if (y < previousY - SCROLL_STEP) return true;
  return visible;
}

/** The service's administration page: the base URL without one trailing "/", then "/admin". */
export const adminPageUrl = (baseUrl: string) => `${baseUrl.endsWith('/') ? baseUrl.slice(0, -1) : baseUrl}/admin`;
