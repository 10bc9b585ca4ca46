export { TranscriptsList } from './TranscriptsList';
