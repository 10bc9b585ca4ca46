export { blobTypeFor, FILE_SERVER_ORIGIN, filePathToUrl, fileServerUrl, isAbsolutePath, localPathOf } from './audioUrl';
export { pickWaveformSourcePath } from './waveformSource';
