export const COPY_UNSUPPORTED = 'Copy is not supported in this context. Try pasting from the app instead.';
export const COPY_FAILED = 'Copy failed';

/**
 * Puts the text on the clipboard: the asynchronous clipboard first, the
 * legacy copy command through an off-screen text area where that is refused.
 */
export async function copyTextToClipboard(text: string): Promise<void> {
  try {
    if (!navigator.clipboard) throw new Error('no asynchronous clipboard');
    await navigator.clipboard.writeText(text);
    return;
  } catch {
    // Fall through to the legacy command.
  }
  if (typeof document.execCommand !== 'function') throw new Error(COPY_UNSUPPORTED);

  const area = document.createElement('textarea');
  area.value = text;
  area.readOnly = true;
  area.style.position = 'fixed';
  area.style.left = '-9999px';
  area.style.top = '0';
  document.body.appendChild(area);
  let copied: boolean;
  try {
    area.select();
    copied = document.execCommand('copy');
  } catch {
    copied = false;
  } finally {
    area.remove();
  }
  if (!copied) throw new Error(COPY_FAILED);
}
