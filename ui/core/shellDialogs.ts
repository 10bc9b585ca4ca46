// The page's alert and confirm. Inside the Kivaro window they are the shell's
// native message boxes; the browser bridge has no dialog service, so there
// the browser's own dialogs stand in.

import { invoke, transportKind } from './bridge';

export interface DialogText {
  message: string;
  title?: string;
}

function dialogArgs({ message, title }: DialogText): Record<string, unknown> {
  return title === undefined ? { message } : { title, message };
}

/** Shows the message and returns at once; the user's dismissal is not awaited. */
export function alertDialog(text: DialogText): void {
  if (transportKind() !== 'webkit') {
    window.alert(text.message);
    return;
  }
  invoke('plugin:dialog|message', dialogArgs(text)).catch((error: unknown) => {
    console.error('[dialogs] message dialog failed:', error instanceof Error ? error.message : String(error));
  });
}

/** Asks OK/Cancel; resolves with true only for OK. Every caller awaits it before acting. */
export async function confirmDialog(text: DialogText): Promise<boolean> {
  if (transportKind() !== 'webkit') return window.confirm(text.message);
  try {
    return (await invoke<unknown>('plugin:dialog|confirm', dialogArgs(text))) === true;
  } catch (error) {
    // A question that could not be asked was not answered with OK.
    console.error('[dialogs] confirmation dialog failed:', error instanceof Error ? error.message : String(error));
    return false;
  }
}
