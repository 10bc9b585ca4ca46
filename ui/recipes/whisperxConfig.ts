// The WhisperX model on the inference service. The identifier goes into usage
// rows (the cost rate recognises it by "whisperx"); the identifier, a colon and
// the version are sent as a prediction's model version. A build can point both
// elsewhere through its environment.

const configured = (value: unknown, fallback: string) => (typeof value === 'string' && value.trim() !== '' ? value.trim() : fallback);

export const WHISPERX_MODEL_ID = configured(import.meta.env.VITE_KIV_WHISPERX_MODEL, 'victor-upmeet/whisperx');
export const WHISPERX_MODEL_VERSION = configured(
  import.meta.env.VITE_KIV_WHISPERX_VERSION,
  '84d2ad2d6194fe98a17d2b60bef1c7f910c46b2f6fd38996ca457afd9c8abfcb',
);

/** What `create_replicate_prediction` receives as `modelVersion`. */
export const whisperxModelVersion = () => `${WHISPERX_MODEL_ID}:${WHISPERX_MODEL_VERSION}`;
