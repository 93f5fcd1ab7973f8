// The poster maker in the browser-preview build: generating on the mock under a
// fake clock, the balance check, the avatar rules, saving through a browser
// download, a history choice while a poll is on its way, the follow-up's back-off
// and retry, the list cap, and the style panel by keyboard.

import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import type { PreviewSeed } from '../src/preview/testHooks';
import { context, dist, page, pauseClockAhead, previewCalls, seedPreview, seedSession, usePages } from './harness';

usePages({ contextOptions: { viewport: { width: 1100, height: 720 }, acceptDownloads: true }, prepare: seedSession });

/** A signed-in preview page on the poster maker; with `clock` the page runs on a fake clock. */
async function openMaker(seed: PreviewSeed = {}, clock = false): Promise<void> {
  await seedPreview(context, seed);
  if (clock) await page.clock.install();
  await page.goto(`${dist.url}/index.html`);
  if (clock) await page.clock.runFor(3000);
  await page.locator('[data-tour="nav-playlistMaker"]').click();
  await page.locator('.playlist-maker-view').waitFor();
  if (clock) {
    // from here on the page's time moves only when the test moves it
    await pauseClockAhead(page, 5000);
  }
}

/** Lets the page commit a render and run its effects (the fake clock stands still meanwhile). */
const settle = () => new Promise((resolve) => setTimeout(resolve, 250));

const seedMore = (seed: PreviewSeed) =>
  page.evaluate((value) => (window as unknown as { __moravelPreviewTest__: { seed(s: unknown): void } }).__moravelPreviewTest__.seed(value), seed);

const generateButton = () => page.locator('.maker-generate-button');
const stage = () => page.locator('.maker-preview-stage');

/** Notices as they appear, recorded in the page (each stays only 1800 ms). */
async function recordNotices(): Promise<void> {
  await page.evaluate(() => {
    const seen: string[] = [];
    (window as unknown as { __notices: string[] }).__notices = seen;
    new MutationObserver(() => {
      for (const el of document.querySelectorAll('.notice-toast')) {
        const text = el.textContent ?? '';
        if (seen[seen.length - 1] !== text) seen.push(text);
      }
    }).observe(document.body, { childList: true, subtree: true, characterData: true });
  });
}
const recordedNotices = () => page.evaluate(() => (window as unknown as { __notices: string[] }).__notices);

describe('generating', () => {
  it('checks the balance first and sends nothing when it is short', async () => {
    await openMaker({ balance: 10 });
    await expect.poll(() => generateButton().isEnabled()).toBe(true);
    await generateButton().click();
    await page.getByRole('alert').filter({ hasText: '积分余额不足' }).waitFor();
    expect(await page.getByRole('alert').textContent()).toBe('积分余额不足，本次生成需要 16 积分');
    expect(await previewCalls(page)).not.toContain('createPosterImage');
  });

  it('follows the task under a fake clock and announces its success once', async () => {
    await openMaker({}, true);
    await recordNotices();
    expect(await page.locator('.maker-cost-hint').textContent()).toBe('约 16 积分/次');
    await generateButton().click();
    await page.locator('.maker-stage-overlay').waitFor();
    // the mock starts at 8% and moves 34 points a read, one read every 1.8 s
    expect(await generateButton().textContent()).toBe('生成中 8%');
    expect(await page.locator('.maker-overlay-caption').textContent()).toBe('8% · 0s');
    await settle();
    await page.clock.runFor(1800);
    await expect.poll(() => generateButton().textContent()).toBe('生成中 42%');
    expect(await page.locator('.maker-overlay-bar').getAttribute('aria-valuenow')).toBe('42');
    await settle();
    await page.clock.runFor(1800);
    await expect.poll(() => generateButton().textContent()).toBe('生成中 76%');
    expect(await page.locator('.maker-overlay-caption').textContent()).toBe('76% · 3s');
    await settle();
    await page.clock.runFor(1800);
    await stage().and(page.locator('.has-image.clickable')).waitFor();
    expect(await generateButton().textContent()).toBe('生成歌单');
    expect(await page.locator('.maker-history-count').textContent()).toBe('1');
    // nothing is read once the task has succeeded, and the success is announced once
    const reads = (await previewCalls(page)).filter((name) => name === 'getPosterTask').length;
    await page.clock.runFor(10_000);
    expect((await previewCalls(page)).filter((name) => name === 'getPosterTask').length).toBe(reads);
    expect((await recordedNotices()).filter((text) => text === '歌单图片已生成')).toHaveLength(1);
    expect(await recordedNotices()).toContain('歌单图片已提交生成');
  });

  it('backs off after failed reads, stops after five and offers a retry', async () => {
    await openMaker({}, true);
    await generateButton().click();
    await page.locator('.maker-stage-overlay').waitFor();
    await seedMore({ fail: { getPosterTask: '网络不稳定' } });
    await settle();
    const reads = async () => (await previewCalls(page)).filter((name) => name === 'getPosterTask').length;
    // waits of 1.8, 3.6, 7.2, 14.4 and 28.8 s between the five reads
    const expected = [1800, 3600, 7200, 14400, 28800];
    for (const [index, wait] of expected.entries()) {
      await page.clock.runFor(wait - 100);
      expect(await reads()).toBe(index);
      await page.clock.runFor(100);
      await expect.poll(reads).toBe(index + 1);
      await settle();
    }
    await page.getByRole('alert').filter({ hasText: '网络不稳定' }).waitFor();
    await page.clock.runFor(120_000);
    expect(await reads()).toBe(5);
    // the retry reads again at the normal pace
    await page.getByRole('button', { name: '状态读取失败，重试' }).click();
    await settle();
    await page.clock.runFor(1800);
    await expect.poll(reads).toBe(6);
  });

  it('cuts a long list with a notice and keeps the count in view', async () => {
    await openMaker({ songs: 60 });
    await recordNotices();
    await page.locator('.maker-song-count').filter({ hasText: '60 首' }).waitFor();
    expect(await page.locator('.maker-song-count').getAttribute('class')).toContain('is-over');
    await generateButton().click();
    await expect.poll(recordedNotices).toContain('歌单共 60 首，本次只使用前 50 首');
  });
});

describe('avatar', () => {
  // files on disk: the browser reads them by path, where a 10 MB buffer would cross the protocol as text
  let folder = '';
  beforeAll(() => {
    folder = mkdtempSync(join(tmpdir(), 'moravel-avatar-'));
  });
  afterAll(() => rmSync(folder, { recursive: true, force: true }));
  const file = (name: string, size: number) => {
    const path = join(folder, name);
    writeFileSync(path, Buffer.alloc(size, 1));
    return path;
  };

  it('accepts PNG, JPEG and WebP up to 10 MB and sends it with an edit', async () => {
    await openMaker();
    const input = page.locator('[data-testid="maker-avatar-input"]');
    await input.setInputFiles(file('a.gif', 100));
    await page.getByRole('alert').filter({ hasText: '头像仅支持 PNG、JPG 或 WebP 格式' }).waitFor();
    await input.setInputFiles(file('big.png', 10 * 1024 * 1024 + 1));
    await page.getByRole('alert').filter({ hasText: '头像图片不能超过 10MB' }).waitFor();
    expect(await page.getByRole('img', { name: '头像预览' }).count()).toBe(0);

    await input.setInputFiles(file('ok.webp', 10 * 1024 * 1024));
    await page.getByRole('img', { name: '头像预览' }).waitFor();
    expect(await page.getByRole('alert').count()).toBe(0);
    expect(await page.locator('.maker-avatar-button').textContent()).toBe('更换');
    await generateButton().click();
    await page.locator('.maker-overlay-message').filter({ hasText: '已接收头像，正在生成封面' }).waitFor();

    // removed, the next request is a plain one again
    await page.getByRole('button', { name: '移除头像' }).click();
    expect(await page.locator('.maker-avatar-button').textContent()).toBe('上传');
  });
});

describe('result', () => {
  it('saves the inline SVG poster through a browser download under its real type', async () => {
    await openMaker();
    await generateButton().click();
    await stage().and(page.locator('.has-image.clickable')).waitFor({ timeout: 20_000 });
    const [download] = await Promise.all([page.waitForEvent('download'), page.getByRole('button', { name: '下载图片' }).click()]);
    expect(download.suggestedFilename()).toMatch(/^Moravel歌单-mock-pos\.svg$/);
    const path = await download.path();
    const { readFileSync } = await import('node:fs');
    expect(readFileSync(path!, 'utf8')).toContain('<svg');
  });

  it('keeps a history choice made while a poll is on its way', async () => {
    await openMaker();
    // a first task that finishes
    await generateButton().click();
    await stage().and(page.locator('.has-image.clickable')).waitFor({ timeout: 20_000 });
    // a second one whose reads answer slowly
    await seedMore({ slow: { getPosterTask: 2500 } });
    await generateButton().click();
    await page.locator('.maker-stage-overlay').waitFor();
    const calls = async () => (await previewCalls(page)).filter((name) => name === 'getPosterTask').length;
    const before = await calls();
    await expect.poll(calls, { timeout: 5000 }).toBe(before + 1);
    // the poll is on its way: pick the finished task
    await page.getByRole('button', { name: /历史歌单/ }).click();
    const rows = page.locator('.maker-browser-preview-layer .maker-layer-row');
    expect(await rows.count()).toBe(2);
    await page.keyboard.press('Escape');
    expect(await rows.count()).toBe(0);
    await page.getByRole('button', { name: /历史歌单/ }).click();
    await rows.filter({ hasText: '已完成' }).click();
    await stage().and(page.locator('.has-image')).waitFor();
    // the slow answer arrives and is not taken
    await page.waitForTimeout(3500);
    expect(await stage().getAttribute('class')).not.toContain('is-generating');
    expect(await generateButton().textContent()).toBe('生成歌单');
  });
});

describe('style picker', () => {
  it('works by keyboard: open, move, choose, switch group, close', async () => {
    await openMaker();
    const trigger = page.locator('.maker-style-trigger');
    await trigger.focus();
    await page.keyboard.press('Enter');
    const panel = page.getByRole('listbox');
    await panel.waitFor();
    expect(await page.evaluate(() => document.activeElement?.textContent)).toContain('城市夜晚柔光');
    await page.keyboard.press('ArrowDown');
    await page.keyboard.press('ArrowDown');
    await page.keyboard.press('Enter');
    await panel.waitFor({ state: 'detached' });
    expect(await trigger.textContent()).toBe('基础模板霓虹通勤');
    expect(await page.evaluate(() => document.activeElement?.className)).toBe('maker-style-trigger');

    await page.keyboard.press('ArrowDown');
    await panel.waitFor();
    expect(await page.locator('.maker-style-cascade').getAttribute('class')).toBe('maker-style-cascade open');
    expect(await page.locator('.maker-style-option.selected .maker-style-index').textContent()).toBe('03');
    await page.keyboard.press('Shift+Tab');
    await page.keyboard.press('ArrowRight');
    // a tab selects its group's first style and leaves the panel open
    expect(await trigger.textContent()).toBe('摄影质感极简留白摄影');
    expect(await panel.isVisible()).toBe(true);
    await page.keyboard.press('Escape');
    await panel.waitFor({ state: 'detached' });
    expect(await page.evaluate(() => document.activeElement?.className)).toBe('maker-style-trigger');
  });
});
