/** The local development server of the Orbet web service that Cmd/Ctrl+Shift+U switches to. */
export const ORBET_LOCAL_DEV_BASE_URL = 'http://localhost:3000';

/** The built-in address of the Orbet web service; the native build reads its default from this line. */
export const ORBET_DEFAULT_BASE_URL = 'https://orbet.example.invalid';
