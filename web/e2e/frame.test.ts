// The main window's front door and frame in Chromium against the preview
// test build: sign-in through a routed login call, the signed-in frame's
// navigation, marks and menus, and a session that the cloud ends.

import { beforeEach, describe, expect, it } from 'vitest';
import {
  context,
  dist,
  page,
  PREVIEW_SESSION,
  previewCalls,
  routeLogin,
  seedPreview,
  seedSession,
  signInThroughLoginView,
  usePages,
} from './harness';

usePages();

const texts = (selector: string) => page.locator(selector).allTextContents();
const attributes = (selector: string, name: string) =>
  page.locator(selector).evaluateAll((elements, attribute) => elements.map((el) => el.getAttribute(attribute)), name);

describe('login view', () => {
  it('signs in through the login call, shows the frame and keeps the session', async () => {
    const routed = await routeLogin(page, 200, {
      code: 0,
      message: 'ok',
      data: { ...PREVIEW_SESSION, user: { ...PREVIEW_SESSION.user, displayName: '小林' } },
    });
    await page.goto(`${dist.url}/index.html`);
    await signInThroughLoginView(page, '  demo  ', ' pass word ');
    await page.locator('.app-frame').waitFor();
    expect(routed.requests).toEqual([{ account: 'demo', password: ' pass word ' }]);
    expect(await page.locator('.login-shell').count()).toBe(0);
    const stored = await page.evaluate(() => JSON.parse(localStorage.getItem('nabric-karaoke-auth') ?? 'null'));
    expect(stored?.accessToken).toBe(PREVIEW_SESSION.accessToken);
    // the session outlives a reload
    await page.reload();
    await page.locator('.app-frame').waitFor();
  });

  it('shows the server message of a refused sign-in as text and stays on the login view', async () => {
    const message = '<img src=x onerror="window.__pwned=1">账号或密码错误';
    await routeLogin(page, 200, { code: 40101, message, data: null });
    await page.goto(`${dist.url}/index.html`);
    await signInThroughLoginView(page, 'demo', 'wrong');
    await page.locator('.login-error').waitFor();
    expect(await page.textContent('.login-error')).toBe(message);
    expect(await page.locator('.login-error img').count()).toBe(0);
    expect(await page.evaluate(() => (window as unknown as { __pwned?: number }).__pwned)).toBeUndefined();
    expect(await page.locator('.login-submit').textContent()).toBe('登录');
    expect(await page.locator('.app-frame').count()).toBe(0);
  });

  it('checks registration inputs before any call', async () => {
    const routed = await routeLogin(page, 500, {});
    await page.goto(`${dist.url}/index.html`);
    await page.getByRole('tab', { name: '新用户注册' }).click();
    await page.locator('input[name="phone"]').fill('13900001111');
    await page.locator('input[name="password"]').fill('1234567');
    await page.locator('input[name="confirm"]').fill('1234567');
    await page.locator('.login-submit').click();
    expect(await page.textContent('.login-error')).toBe('密码至少需要 8 位');
    expect(routed.requests).toEqual([]);
  });
});

describe('signed-in frame', () => {
  beforeEach(async () => {
    await seedSession(context);
    await page.goto(`${dist.url}/index.html`);
    await page.locator('.app-frame').waitFor();
  });

  it('lists the views in order with their tour marks, and marks the settings area, search and credits', async () => {
    expect(await texts('.nav-list button')).toEqual(['推荐', '我要点歌', '歌单制作', '我的歌单']);
    expect(await attributes('.nav-list button', 'data-tour')).toEqual([
      'nav-recommend',
      'nav-request',
      'nav-playlistMaker',
      'nav-works',
    ]);
    expect(await texts('.nav-list button.active')).toEqual(['我要点歌']);
    for (const target of ['topbar-search', 'topbar-settings', 'sidebar-credit']) {
      expect([target, await page.locator(`[data-tour="${target}"]`).count()]).toEqual([target, 1]);
    }
    // the settings area holds both "外观" and "更多"
    expect(await texts('[data-tour="topbar-settings"] > button')).toEqual(['外观', '更多']);
    expect(await page.textContent('.profile-badge-credit')).toBe('360 积分');
  });

  it('switches views with the animation, and a click on the active view neither reloads nor animates', async () => {
    // record the content plane's animations as they start
    await page.evaluate(() => {
      const seen: unknown[] = [];
      (window as unknown as { __viewAnimations: unknown[] }).__viewAnimations = seen;
      const animate = Element.prototype.animate;
      Element.prototype.animate = function (this: Element, keyframes, options) {
        if (this.classList.contains('nav-content-shell')) seen.push({ keyframes, options });
        return animate.call(this, keyframes, options);
      };
    });
    const animations = () => page.evaluate(() => (window as unknown as { __viewAnimations: unknown[] }).__viewAnimations);
    await page.locator('[data-tour="nav-works"]').click();
    expect(await page.textContent('.topbar-title h1')).toBe('我的歌单');
    expect(await animations()).toEqual([
      {
        keyframes: [
          { opacity: 0.88, transform: 'translateX(10px)' },
          { opacity: 1, transform: 'translateX(0)' },
        ],
        options: { duration: 280, easing: 'cubic-bezier(0.4, 0, 0.2, 1)' },
      },
    ]);
    await page.locator('.song-row').first().waitFor();
    // the message poll runs on its own timer meanwhile
    const viewCalls = async () => (await previewCalls(page)).filter((name) => name !== 'getMessageSummary');
    const before = await viewCalls();
    await page.locator('[data-tour="nav-works"]').click();
    expect(await animations()).toHaveLength(1);
    expect(await viewCalls()).toEqual(before);
  });

  it('opens the settings menu with its entries in order; Escape and a press outside close it', async () => {
    await page.getByRole('button', { name: '更多' }).click();
    expect(await texts('.settings-menu button')).toEqual([
      '设置',
      '音频调试',
      '积分规则',
      '新手引导',
      '系统通知',
      '软件更新',
      '运行日志',
      '关于',
      '切换账号',
      '退出登录',
    ]);
    await page.keyboard.press('Escape');
    expect(await page.locator('.settings-menu').count()).toBe(0);
    await page.getByRole('button', { name: '更多' }).click();
    await page.mouse.click(500, 400);
    expect(await page.locator('.settings-menu').count()).toBe(0);
  });

  it('opens the profile panel; Escape and a press outside close it', async () => {
    await page.locator('.profile-trigger').click();
    await page.locator('.profile-panel').waitFor();
    await page.keyboard.press('Escape');
    expect(await page.locator('.profile-panel').count()).toBe(0);
    await page.locator('.profile-trigger').click();
    await page.locator('.profile-panel').waitFor();
    await page.mouse.click(600, 400);
    expect(await page.locator('.profile-panel').count()).toBe(0);
  });

  it('shows a sub-window as an in-page dialog: the about entry, closed by Escape and by the backdrop', async () => {
    await page.getByRole('button', { name: '更多' }).click();
    await page.locator('.settings-menu').getByRole('menuitem', { name: '关于' }).click();
    expect(await page.locator('.settings-menu').count()).toBe(0);
    const dialog = page.locator('.page-dialog[data-label="about"]');
    await dialog.waitFor();
    await page.keyboard.press('Escape');
    expect(await dialog.count()).toBe(0);
    await page.getByRole('button', { name: '外观' }).click();
    await page.locator('.page-dialog[data-label="theme"]').waitFor();
    await page.mouse.click(10, 10);
    expect(await page.locator('.page-dialog').count()).toBe(0);
  });

  it('a global search of blanks clears the search instead of running it', async () => {
    const search = page.locator('[data-tour="topbar-search"] input');
    await search.fill('晚风');
    await search.press('Enter');
    await page.waitForFunction(() => document.querySelector('.topbar-title h1')?.textContent === '搜索结果');
    expect(await page.textContent('.topbar-subtitle')).toBe('「晚风」');
    // the search's own calls: the message poll goes on beside it on the page's clock
    const searches = async () =>
      (await previewCalls(page)).filter((name) => name === 'my_playlist_search' || name === 'listCloudTracks').length;
    const before = await searches();
    await search.fill('   ');
    await search.press('Enter');
    expect(await page.textContent('.topbar-title h1')).toBe('我要点歌');
    expect(await searches()).toBe(before);
  });

  it('"退出登录" returns to the login view and forgets the session', async () => {
    await page.getByRole('button', { name: '更多' }).click();
    await page.locator('.settings-menu').getByRole('menuitem', { name: '退出登录' }).click();
    await page.locator('.login-form').waitFor();
    expect(await page.evaluate(() => localStorage.getItem('nabric-karaoke-auth'))).toBeNull();
  });
});

describe('a session the cloud ends', () => {
  it('a 401 brings back the login view with the server message as a notice', async () => {
    await seedSession(context);
    await seedPreview(context, { fail: { getCreditAccount: { status: 401, message: '令牌已失效' } } });
    // the notice lasts 1800 ms: record every text it shows
    await context.addInitScript(() => {
      const shown: string[] = [];
      (window as unknown as { __notices: string[] }).__notices = shown;
      new MutationObserver(() => {
        const text = document.querySelector('.notice-toast')?.textContent ?? '';
        if (text && shown[shown.length - 1] !== text) shown.push(text);
      }).observe(document, { subtree: true, childList: true, characterData: true });
    });
    await page.goto(`${dist.url}/index.html`);
    await page.locator('.login-form').waitFor();
    await page.waitForFunction(() => (window as unknown as { __notices: string[] }).__notices.length > 0);
    expect(await page.evaluate(() => (window as unknown as { __notices: string[] }).__notices)).toEqual(['令牌已失效']);
    expect(await page.evaluate(() => localStorage.getItem('nabric-karaoke-auth'))).toBeNull();
  });
});
