/** Proofreader mode: "/transcripts/" followed by one segment without a further slash. */
export function isProofreaderPath(pathname: string): boolean {
  return /^\/transcripts\/[^/]+$/.test(pathname);
}
