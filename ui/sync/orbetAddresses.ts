/** The local development server of the Orbet web service that Cmd/Ctrl+Shift+U switches to. */
export const ORBET_LOCAL_DEV_BASE_URL = 'http://localhost:3000';
