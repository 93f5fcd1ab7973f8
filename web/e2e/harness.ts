// End-to-end harness: a static server for a built folder on 127.0.0.1 and
// Debian's Chromium driven by playwright-core (never a downloaded browser).

import { existsSync, readFileSync, statSync } from 'node:fs';
import { createServer, type Server } from 'node:http';
import type { AddressInfo } from 'node:net';
import { extname, join, normalize, resolve, sep } from 'node:path';
import { fileURLToPath } from 'node:url';
import { chromium, type Browser, type BrowserContext, type BrowserContextOptions, type Locator, type Page } from 'playwright-core';
import { afterAll, afterEach, beforeAll, beforeEach } from 'vitest';
import type { PreviewSeed } from '../src/preview/testHooks';
import { FIXTURES_DIST } from './fixtureBuild';

const MIME: Record<string, string> = {
  '.html': 'text/html; charset=utf-8',
  '.js': 'text/javascript; charset=utf-8',
  '.css': 'text/css; charset=utf-8',
  '.svg': 'image/svg+xml',
  '.png': 'image/png',
  '.ico': 'image/x-icon',
  '.woff2': 'font/woff2',
  '.json': 'application/json',
};

export interface StaticServer {
  url: string;
  close(): Promise<void>;
}

/** Serves `folder` on 127.0.0.1; its page `index` answers for "/" and "/index.html". */
export async function serveFolder(folder: string, index = 'index.html'): Promise<StaticServer> {
  const root = resolve(folder);
  if (!existsSync(join(root, index))) throw new Error(`${root} has no ${index}: e2e/globalSetup.ts builds it`);
  const server: Server = createServer((request, response) => {
    const path = decodeURIComponent(new URL(request.url ?? '/', 'http://x').pathname);
    const file = normalize(join(root, path === '/' || path === '/index.html' ? index : path));
    if (!(file === root || file.startsWith(root + sep)) || !existsSync(file) || !statSync(file).isFile()) {
      response.writeHead(404).end();
      return;
    }
    response.writeHead(200, { 'Content-Type': MIME[extname(file)] ?? 'application/octet-stream' });
    response.end(readFileSync(file));
  });
  await new Promise<void>((done) => server.listen(0, '127.0.0.1', done));
  return {
    url: `http://127.0.0.1:${(server.address() as AddressInfo).port}`,
    close: () => new Promise((done) => server.close(() => done())),
  };
}

export function launchChromium(): Promise<Browser> {
  return chromium.launch({
    executablePath: '/usr/bin/chromium',
    headless: true,
    args: ['--headless', '--no-sandbox', '--disable-gpu', '--disable-background-networking'],
  });
}

/** Serves the fixture page e2e/fixtures/NAME.html (built by globalSetup.ts) as the index page. */
export function serveFixture(name: string): Promise<StaticServer> {
  return serveFolder(FIXTURES_DIST, `${name}.html`);
}

// ---- the preview test build (built by globalSetup.ts) ----

export const PREVIEW_DIST = fileURLToPath(new URL('../dist-preview', import.meta.url));

/** The session the preview's mock answers for: a signed-in user without a sign-in. */
export const PREVIEW_SESSION = {
  accessToken: 'mock-preview-access-token',
  user: { id: 1, displayName: '预览用户', username: 'preview', email: 'preview@example.invalid', phoneNumber: '13800000000' },
};

/** The interface's version, whose onboarding tour a returning user has seen. */
export const APP_VERSION: string = JSON.parse(readFileSync(new URL('../package.json', import.meta.url), 'utf8')).version;

/**
 * Every page of the context starts signed in with `session`, as if a sign-in had been persisted,
 * by a user who has seen this version's onboarding tour unless `tourSeen` is false.
 */
export async function seedSession(
  context: BrowserContext,
  session: unknown = PREVIEW_SESSION,
  { tourSeen = true } = {},
): Promise<void> {
  await context.addInitScript(
    ({ text, seen }: { text: string; seen: string }) => {
      window.localStorage.setItem('nabric-karaoke-auth', text);
      if (seen) window.localStorage.setItem('moravel-onboarding-seen-version', seen);
    },
    { text: JSON.stringify(session), seen: tourSeen ? APP_VERSION : '' },
  );
}

/**
 * Seeds the preview mock before every page of the context loads (see
 * src/preview/testHooks.ts): many songs, messages with markup, a balance,
 * slow or failing commands and cloud operations by name.
 */
export async function seedPreview(context: BrowserContext, seed: PreviewSeed): Promise<void> {
  await context.addInitScript((value: PreviewSeed) => {
    (window as unknown as Record<string, unknown>).__MORAVEL_PREVIEW_SEED__ = value;
  }, seed);
}

/** Names of the mock commands and cloud operations the page called, in order. */
export function previewCalls(page: Page): Promise<string[]> {
  return page.evaluate(() => [...((window as unknown as { __moravelPreviewTest__: { calls: string[] } }).__moravelPreviewTest__.calls)]);
}

export interface RoutedLogin {
  /** The JSON bodies the page sent. */
  requests: unknown[];
}

/** Answers the preview's sign-in call (it goes over the network) with `status` and the envelope `body`. */
export async function routeLogin(page: Page, status: number, body: unknown): Promise<RoutedLogin> {
  const routed: RoutedLogin = { requests: [] };
  await page.route('**/open/v1/auth/login', async (route) => {
    routed.requests.push(route.request().postDataJSON());
    await route.fulfill({ status, contentType: 'application/json', body: JSON.stringify(body) });
  });
  return routed;
}

/** Types the account and password into the login view and submits. */
export async function signInThroughLoginView(page: Page, account: string, password: string): Promise<void> {
  await page.locator('.login-form input[name="account"]').fill(account);
  await page.locator('.login-form input[name="password"]').fill(password);
  await page.locator('.login-submit').click();
}

/**
 * Moves the page's fake clock in steps of `stepMs` until `locator` matches an element (at most
 * `maxSteps` steps, then waits for it in real time as a plain wait would): for a page whose
 * clock is paused or held, where what the test waits for needs the page's timers to run.
 */
export async function runClockUntil(locator: Locator, stepMs = 100, maxSteps = 50): Promise<void> {
  for (let step = 0; step < maxSteps && (await locator.count()) === 0; step += 1) await locator.page().clock.runFor(stepMs);
  await locator.first().waitFor();
}

/**
 * Stops the page's clock `aheadMs` past its present reading: from then on its time moves only when
 * the test moves it. Returns the time it stands at. On a slow machine the reading can be past that
 * moment before the pause arrives; then it is read again.
 */
export async function pauseClockAhead(page: Page, aheadMs = 1_000): Promise<number> {
  for (;;) {
    const at = (await page.evaluate(() => Date.now())) + aheadMs;
    try {
      await page.clock.pauseAt(at);
      return at;
    } catch (error) {
      if (!String(error).includes('Cannot fast-forward to the past')) throw error;
    }
  }
}

// ---- one browser per file, a fresh page per test ----

/** The file's browser and servers, and the running test's context and page (set by `usePages`). */
export let browser: Browser;
export let dist: StaticServer;
export let fixture: StaticServer;
export let context: BrowserContext;
export let page: Page;

export interface PageOptions {
  /** Serves the preview test build as `dist` (the default). */
  preview?: boolean;
  /** Also builds and serves e2e/fixtures/NAME.html as `fixture`. */
  fixture?: string;
  /** Of each test's context; the viewport is 1000 x 675 unless given. */
  contextOptions?: BrowserContextOptions;
  /** Runs on each test's context before its page opens (seeds, permissions). */
  prepare?: (context: BrowserContext) => Promise<void>;
  /** Runs on each test's page before the test (a fake clock). */
  ready?: (page: Page) => Promise<void>;
}

/**
 * The file's hooks: its servers and Chromium start once for the file, and every test gets a
 * fresh context and page, closed after it.
 */
export function usePages({ preview = true, fixture: name, contextOptions, prepare, ready }: PageOptions = {}): void {
  beforeAll(async () => {
    if (name) fixture = await serveFixture(name);
    if (preview) dist = await serveFolder(PREVIEW_DIST);
    browser = await launchChromium();
  });
  afterAll(async () => {
    await browser?.close();
    await fixture?.close();
    await dist?.close();
  });
  beforeEach(async () => {
    context = await browser.newContext({ viewport: { width: 1000, height: 675 }, ...contextOptions });
    await prepare?.(context);
    page = await context.newPage();
    await ready?.(page);
  });
  afterEach(async () => {
    await context.close();
  });
}
