import { fileServerKey, invoke } from '../core/bridge';
import { withoutFileScheme } from '../transcript';

/** The native side's local file server, through which the page plays files anywhere on disk. */
export const FILE_SERVER_ORIGIN = 'http://127.0.0.1:17620';

const FILE_SCHEME = 'file://';
const ASSET_SCHEME = 'asset://';
// The scheme of the page's own origin in the window (kiv://app/...).
const PAGE_SCHEME = 'kiv://';

const BLOB_TYPES: Record<string, string> = {
  mp3: 'audio/mpeg',
  wav: 'audio/wav',
  m4a: 'audio/mp4',
  trm: 'audio/aac',
};

/** Begins with "/", or with a drive letter, ":" and a slash or backslash. */
export function isAbsolutePath(path: string): boolean {
  return path.startsWith('/') || /^[A-Za-z]:[\\/]/.test(path);
}

/** The type a blob of this file gets: by the text after the last "." (the whole path without one). */
export function blobTypeFor(path: string): string {
  const extension = path.slice(path.lastIndexOf('.') + 1).toLowerCase();
  return BLOB_TYPES[extension] ?? 'audio/*';
}

// The path after the host of a URL of the asset or page scheme, decoded; a
// malformed escape throws.
function pathAfterHost(url: string, scheme: string): string {
  const rest = url.slice(scheme.length);
  const slash = rest.indexOf('/');
  return decodeURIComponent(slash < 0 ? '' : rest.slice(slash + 1));
}

/** The local path a file, asset or page URL names; other text unchanged. */
export function localPathOf(path: string): string {
  if (path.startsWith(FILE_SCHEME)) return withoutFileScheme(path);
  if (path.startsWith(ASSET_SCHEME)) return pathAfterHost(path, ASSET_SCHEME);
  if (path.startsWith(PAGE_SCHEME)) return pathAfterHost(path, PAGE_SCHEME);
  return path;
}

/**
 * The file server URL of an absolute path: the path fully percent-encoded,
 * and the run's key, without which the server refuses the request.
 */
export function fileServerUrl(path: string, key: string | null = fileServerKey()): string {
  const query = 'path=' + encodeURIComponent(path) + (key ? '&key=' + encodeURIComponent(key) : '');
  return `${FILE_SERVER_ORIGIN}/files?${query}`;
}

function bytesOf(value: unknown): BlobPart | null {
  if (value instanceof ArrayBuffer || ArrayBuffer.isView(value)) return value as BlobPart;
  if (Array.isArray(value)) return new Uint8Array(value as number[]);
  return null;
}

// The whole file through the shell's file-read service, as an object URL.
async function blobUrlOf(path: string): Promise<string | null> {
  const bytes = bytesOf(await invoke<unknown>('plugin:fs|read_file', { path }));
  return bytes ? URL.createObjectURL(new Blob([bytes], { type: blobTypeFor(path) })) : null;
}

/** A URL the page can play or fetch for a local path, a file/asset/page URL, or an http(s) or blob URL. */
export async function filePathToUrl(path: string): Promise<string> {
  const local = localPathOf(path);
  const trimmed = local.trim();
  if (/^https?:\/\//i.test(trimmed) || trimmed.startsWith('blob:')) return trimmed;

  if (isAbsolutePath(local)) {
    // The shell's file-read scope takes in neither recordings nor transcript
    // folders, so this is refused in practice and the file server serves it.
    try {
      const url = await blobUrlOf(local);
      if (url) {
        console.info('[kiv:fe] filePathToUrl blob ok path=' + local);
        return url;
      }
    } catch {
      // Refused or unreadable: the file server is the way.
    }
    console.info('[kiv:fe] filePathToUrl http fallback path=' + local);
    return fileServerUrl(local);
  }

  // The window serves no asset scheme, so a relative path has no conversion.
  if (path.startsWith(FILE_SCHEME)) return path;
  console.warn('[kiv:fe] filePathToUrl raw file:// path=' + path);
  return FILE_SCHEME + path;
}

/**
 * An object URL of the whole file read through the shell; rejects when the
 * shell refuses or cannot read it. A relative path comes back unchanged (the
 * window has no asset scheme to convert it to).
 */
export async function filePathToBlobUrl(path: string): Promise<string> {
  const local = withoutFileScheme(path);
  if (!isAbsolutePath(local)) return path;
  const url = await blobUrlOf(local);
  if (!url) throw new Error('The shell handed back no bytes for ' + local);
  console.info('[kiv:fe] filePathToBlobUrl ok path=' + local);
  return url;
}
