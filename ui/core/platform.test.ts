import { describe, expect, it } from 'vitest';
import { dataFolderName, desktopPlatform, modifierKeyName } from './platform';

describe('the desktop platform', () => {
  it.each([
    ['WebKitGTK on Linux', { platform: 'Linux x86_64', userAgent: 'Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/605.1.15 (KHTML, like Gecko)' }, 'linux', 'Ctrl'],
    ['Chromium on Linux', { platform: 'Linux x86_64', userAgent: 'Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/537.36 HeadlessChrome/140.0' }, 'linux', 'Ctrl'],
    ['WebKit on macOS', { platform: 'MacIntel', userAgent: 'Mozilla/5.0 (Macintosh; Intel Mac OS X 14_5) AppleWebKit/605.1.15' }, 'mac', 'Cmd'],
    ['macOS known by its user agent alone', { platform: '', userAgent: 'Mozilla/5.0 (Macintosh; Intel Mac OS X 14_5)' }, 'mac', 'Cmd'],
    ['nothing said', { platform: '', userAgent: '' }, 'linux', 'Ctrl'],
  ] as const)('%s is %s, with %s', (_label, nav, platform, key) => {
    expect(desktopPlatform(nav)).toBe(platform);
    expect(modifierKeyName(desktopPlatform(nav))).toBe(key);
  });

  it('names the data folder as the native side does', () => {
    expect(dataFolderName('mac')).toBe('Application Support');
    expect(dataFolderName('linux')).toContain('~/.local/share/Kivaro');
    expect(dataFolderName('linux')).toContain('$XDG_DATA_HOME/Kivaro');
  });
});
