/** The console stamp the probe leaves in a Chromium trace when the first segment editor takes input. */
export const INTERACTIVE_STAMP = 'kiv-proofreader-interactive';
