// Opening a page of the bridge in the test browser, keeping what it logs so
// that a failed expectation can say why.

import type { ConsoleMessage, Page } from 'playwright-core';
import type { TestBrowser } from './browser';
import type { RunningBridge } from './nativeBridge';

export interface OpenedPage {
  page: Page;
  /** "type: text" for each console line, "pageerror: message" for each uncaught error. */
  logs: string[];
  status: number | undefined;
  contentType: string;
  /** A rejection handler that rethrows with what the page and the bridge printed. */
  failure(what: string, bridge: RunningBridge): (error: unknown) => never;
}

export interface OpenOptions {
  /**
   * Freeze the page's clock (timers, animation frames, performance.now) before
   * it loads, so fixed waits such as the splash only pass when the test says so.
   */
  frozenClock?: boolean;
}

export async function openPage(browser: TestBrowser, url: string, options: OpenOptions = {}): Promise<OpenedPage> {
  const page = await browser.context.newPage();
  const logs: string[] = [];
  page.on('console', (message: ConsoleMessage) => logs.push(`${message.type()}: ${message.text()}`));
  page.on('pageerror', (error) => logs.push(`pageerror: ${error.message}`));
  if (options.frozenClock) {
    const start = Date.now();
    await page.clock.install({ time: start });
    await page.clock.pauseAt(start + 1000);
  }
  const response = await page.goto(url);
  return {
    page,
    logs,
    status: response?.status(),
    contentType: (await response?.headerValue('content-type')) ?? '',
    failure: (what, bridge) => (error) => {
      throw new Error(`${what} (${String(error)}); the page logged:\n${logs.join('\n')}\nbridge output:\n${bridge.output()}`);
    },
  };
}
