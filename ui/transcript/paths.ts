// Local paths as records and sources name them: a "file://" URL and a plain
// path name the same file, and either slash separates folders.

const FILE_SCHEME = 'file://';

/** The text with one leading "file://" removed; any other text as it is. */
export function withoutFileScheme(path: string): string {
  return path.startsWith(FILE_SCHEME) ? path.slice(FILE_SCHEME.length) : path;
}

/** The last component of a path, after the last "/" or "\"; empty for a path ending in one. */
export function fileNameOf(path: string): string {
  return path.split(/[/\\]/).pop() ?? '';
}
