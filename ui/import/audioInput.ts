// The recipe input of an imported path: its name and container as the recipe
// steps read them, the size left for the native side to find.

import type { AudioLocation } from '../recipes';
import { fileNameOf, pathExtension } from '../transcript';

export function buildAudioInputForPath(path: string): AudioLocation {
  const fileName = fileNameOf(path);
  const originalExtension = pathExtension(fileName);
  const format = (['mp3', 'm4a', 'trm', 'wav'] as const).find((known) => known === originalExtension) ?? 'mp3';
  return {
    filePath: path,
    fileName,
    fileSize: 0,
    format,
    createdAt: new Date(),
    metadata: { source: 'file-upload', originalExtension },
  };
}
