// Notifications in the main window, in Chromium against the preview test
// build: the newest unread message pops up as a toast that dismisses itself,
// server text with markup stays text in the toast and the notification
// centre, and a song search from the centre runs the global search.

import { beforeEach, describe, expect, it } from 'vitest';
import { context, dist, page, previewCalls, runClockUntil, seedPreview, seedSession, usePages } from './harness';

usePages({ prepare: seedSession });

const TOAST = '.system-notification-stack .system-notification-toast';
const MARKUP_TITLE = '<img src=x onerror="window.__pwned=1">维护公告';
const MARKUP_BODY = '<b>今晚</b> 22:00 & <script>window.__pwned=2</script>停机';

async function openCentre(): Promise<void> {
  await page.getByRole('button', { name: '更多' }).click();
  await page.locator('.settings-menu').getByRole('menuitem', { name: '系统通知' }).click();
  await page.locator('.page-dialog[data-label="message"] .message-card').first().waitFor();
}

describe('notification toasts', () => {
  it('pops up the newest unread message once and dismisses it after 10 s of the page clock', async () => {
    // the page's clock stands from its first script; only what the test runs of it passes
    const start = Date.parse('2026-03-02T08:00:00+08:00');
    await page.clock.install({ time: start });
    await page.clock.pauseAt(start + 1_000);
    await seedPreview(context, {
      messages: [
        { id: 'new', title: '新歌上线', content: '三首新歌' },
        { id: 'older', title: '积分活动', content: '八折' },
      ],
    });
    await page.goto(`${dist.url}/index.html`);
    // step the clock until the toast shows: it then has lived at most one step
    for (let step = 0; step < 300 && (await page.locator(TOAST).count()) === 0; step += 1) {
      await page.clock.runFor(100);
    }
    expect(await page.locator(`${TOAST} .system-notification-title`).allTextContents()).toEqual(['新歌上线']);
    expect(await page.locator(`${TOAST}.system-notification-toast--message`).count()).toBe(1);
    expect(await page.locator('.system-notification-stack').getAttribute('aria-label')).toBe('系统通知');
    // the unread dot of "更多" follows the summary
    expect(await page.locator('.titlebar-button.has-unread').count()).toBe(1);

    await page.clock.runFor(9_000);
    expect(await page.locator(TOAST).count()).toBe(1);
    await page.clock.runFor(1_100);
    await page.locator(TOAST).waitFor({ state: 'detached' });
    // polls went on meanwhile; the message already popped up stays quiet
    await page.clock.runFor(6_000);
    expect(await page.locator(TOAST).count()).toBe(0);
    expect(await page.evaluate(() => JSON.parse(localStorage.getItem('moravel.systemNotifications.shownIds') ?? '[]'))).toEqual([
      'msg:new',
    ]);
  });

  it('shows markup in a message title and body as text, in the toast and in the centre', async () => {
    await seedPreview(context, { messages: [{ id: 'markup', title: MARKUP_TITLE, content: MARKUP_BODY }] });
    await page.goto(`${dist.url}/index.html`);
    await page.locator(TOAST).waitFor();
    expect(await page.textContent(`${TOAST} .system-notification-title`)).toBe(MARKUP_TITLE);
    expect(await page.textContent(`${TOAST} .system-notification-body`)).toBe(MARKUP_BODY);
    expect(await page.locator('.system-notification-stack img, .system-notification-stack b, .system-notification-stack script').count()).toBe(0);

    await openCentre();
    const card = page.locator('.message-card--message');
    expect(await card.locator('.message-card-title').textContent()).toBe(MARKUP_TITLE);
    expect(await card.locator('.message-card-body').textContent()).toBe(MARKUP_BODY);
    expect(await page.locator('.message-center img, .message-center b, .message-center script').count()).toBe(0);
    expect(await page.evaluate(() => (window as unknown as { __pwned?: number }).__pwned)).toBeUndefined();
  });

  it('acting on a message toast opens the centre, which marks the messages read', async () => {
    await seedPreview(context, { messages: [{ id: 'one', title: '新歌上线', content: '三首新歌' }] });
    await page.goto(`${dist.url}/index.html`);
    await page.locator(`${TOAST} .system-notification-main`).click();
    const dialog = page.locator('.page-dialog[data-label="message"]');
    await dialog.locator('.message-card').waitFor();
    expect(await page.locator(TOAST).count()).toBe(0);
    await page.waitForFunction(() => !document.querySelector('.titlebar-button.has-unread'));
    expect(await dialog.locator('.message-card.is-unread').count()).toBe(0);
    const calls = await previewCalls(page);
    expect(calls.slice(calls.indexOf('listMessages'))).toContain('markMessagesRead');
  });
});

describe('the notification centre', () => {
  beforeEach(async () => {
    await seedPreview(context, {
      messages: [{ id: 'songs', title: '曲库更新', content: '本周上新：\n1. 林夏 - 晚风里的歌\n另有《星河小站》等你来唱' }],
    });
    await page.goto(`${dist.url}/index.html`);
    await page.locator('.app-frame').waitFor();
  });

  it('offers a search for each song name of an announcement; a search closes the centre and runs the global search', async () => {
    await openCentre();
    const lines = page.locator('.message-card-line');
    expect(await lines.allTextContents()).toEqual(['本周上新：', '1. 林夏 - 晚风里的歌搜索', '另有《星河小站》搜索等你来唱']);
    expect(await page.locator('.message-song-name').allTextContents()).toEqual(['林夏 - 晚风里的歌', '《星河小站》']);
    const before = (await previewCalls(page)).length;
    await page.locator('.message-song-search').first().click();
    expect(await page.locator('.page-dialog').count()).toBe(0);
    await page.waitForFunction(() => document.querySelector('.topbar-title h1')?.textContent === '搜索结果');
    expect(await page.textContent('.topbar-subtitle')).toBe('「晚风里的歌」');
    expect((await previewCalls(page)).slice(before)).toContain('listCloudTracks');
    expect(await page.inputValue('[data-tour="topbar-search"] input')).toBe('晚风里的歌');
  });

  it('leaves a message that arrives while it is open unread until "刷新"', async () => {
    await openCentre();
    const dialog = page.locator('.page-dialog[data-label="message"]');
    expect(await dialog.locator('.message-card.is-unread').count()).toBe(0);
    const opened = (await previewCalls(page)).length;
    await page.evaluate(() =>
      (window as unknown as { __moravelPreviewTest__: { seed(s: unknown): void } }).__moravelPreviewTest__.seed({
        messages: [
          { id: 'later', title: '周末活动', content: '双倍积分' },
          { id: 'songs', title: '曲库更新', content: '本周上新' },
        ],
      }),
    );
    // the main window's 5 s poll brings it into the open centre, and the next poll still finds it unread
    await dialog.locator('.message-card.is-unread', { hasText: '周末活动' }).waitFor({ timeout: 15_000 });
    const reloads = async () =>
      (await previewCalls(page)).slice(opened).filter((call) => call === 'listMessages' || call === 'getMessageSummary').length;
    const seen = await reloads();
    await expect.poll(reloads, { timeout: 15_000, interval: 250 }).toBeGreaterThan(seen);
    await page.waitForTimeout(500);
    expect((await previewCalls(page)).slice(opened)).not.toContain('markMessagesRead');
    expect(await dialog.locator('.message-card.is-unread', { hasText: '周末活动' }).count()).toBe(1);

    await page.getByRole('button', { name: '刷新' }).click();
    await page.waitForFunction(() => !document.querySelector('.page-dialog[data-label="message"] .message-card.is-unread'));
    expect((await previewCalls(page)).slice(opened)).toContain('markMessagesRead');
  });

  it('clears the operator messages with a notice and shows a failed load as its error', async () => {
    await openCentre();
    await page.getByRole('button', { name: '清空运营消息' }).click();
    await page.locator('.message-center-empty-title').waitFor();
    expect(await page.textContent('.message-center-empty-title')).toBe('暂无通知');
    expect(await page.textContent('.notice-toast')).toBe('消息已清空');
    expect(await page.textContent('.message-center-count')).toBe('共 0 条');

    await page.evaluate(() =>
      (window as unknown as { __moravelPreviewTest__: { seed(s: unknown): void } }).__moravelPreviewTest__.seed({
        fail: { listMessages: '服务暂不可用' },
      }),
    );
    await page.getByRole('button', { name: '刷新' }).click();
    await page.locator('.message-center [role="alert"]').waitFor();
    expect(await page.textContent('.message-center [role="alert"]')).toBe('服务暂不可用');
  });

  it('an open menu lies over the toasts', async () => {
    // a window short enough that the toast reaches up to the menu's last entry
    await page.setViewportSize({ width: 1000, height: 440 });
    await page.clock.install();
    await seedPreview(context, { messages: [{ id: 'one', title: '新歌上线', content: '三首新歌' }] });
    await page.goto(`${dist.url}/index.html`);
    await runClockUntil(page.locator(TOAST));
    await page.getByRole('button', { name: '更多' }).click();
    const entry = (await page.locator('.settings-menu').getByRole('menuitem', { name: '退出登录' }).boundingBox())!;
    const toast = (await page.locator(TOAST).boundingBox())!;
    expect(toast.y).toBeLessThan(entry.y + entry.height / 2);
    expect(toast.x).toBeLessThan(entry.x + entry.width / 2);
    // the point a click on the entry lands on is the menu's
    const hit = await page.evaluate(
      ([x, y]) => document.elementFromPoint(x!, y!)?.closest('.settings-menu, .system-notification-stack')?.className,
      [entry.x + entry.width / 2, entry.y + entry.height / 2],
    );
    expect(hit).toBe('settings-menu');
  });
});
