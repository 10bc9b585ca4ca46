// The desktop the page runs on, read from the browser's own description of
// it, for the few texts that differ: the modifier key's name and where the
// application keeps its data (as the native side names that folder).

export type DesktopPlatform = 'mac' | 'linux';

type NavigatorFacts = Pick<Navigator, 'userAgent' | 'platform'>;

export function desktopPlatform(nav: NavigatorFacts | undefined = globalThis.navigator): DesktopPlatform {
  const facts = `${nav?.platform ?? ''} ${nav?.userAgent ?? ''}`;
  return /\bMac|iPhone|iPad/.test(facts) ? 'mac' : 'linux';
}

/** The name of the command modifier in key lists: "Cmd" on macOS, "Ctrl" elsewhere. */
export const modifierKeyName = (platform: DesktopPlatform = desktopPlatform()) => (platform === 'mac' ? 'Cmd' : 'Ctrl');

/** Where the library copies of recordings go, in the words of the platform. */
export const dataFolderName = (platform: DesktopPlatform = desktopPlatform()) =>
  platform === 'mac' ? 'Application Support' : '~/.local/share/Kivaro (or $XDG_DATA_HOME/Kivaro)';
