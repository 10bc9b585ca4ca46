export {
  BROWSER_SAMPLE_ID,
  browserSampleAudioUrl,
  createBrowserSampleMixPeaks,
  createBrowserSampleTranscript,
  isBrowserSampleId,
} from './browserSample';
export { TranscriptsList } from './TranscriptsList';
