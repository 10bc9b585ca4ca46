export { cuesToWords, parseSrt, parseVtt, type SubtitleCue, type SubtitleWord } from './subtitles';
