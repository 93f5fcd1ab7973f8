// The conversion road in Debian's Chromium on the preview mock, under a fake
// clock: from a cloud row's "点歌" through the local road (a slow mock job
// shows its progress on the floating card) to the highlighted new song; the
// card's dismissal after a cancel; the advanced panel and the number inputs by
// keyboard.

import type { Browser, BrowserContext, Page } from 'playwright-core';
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it } from 'vitest';
import { launchChromium, serveFixture, type StaticServer } from './harness';

let browser: Browser;
let fixture: StaticServer;
let context: BrowserContext;
let page: Page;

beforeAll(async () => {
  fixture = await serveFixture('convert');
  browser = await launchChromium();
});

afterAll(async () => {
  await browser?.close();
  await fixture?.close();
});

beforeEach(async () => {
  context = await browser.newContext({ viewport: { width: 1000, height: 675 } });
  page = await context.newPage();
  await page.clock.install();
});

afterEach(async () => {
  await context.close();
});

const dialog = () => page.getByRole('dialog', { name: '音色转换' });
const card = () => page.getByRole('group', { name: '音色转换进度' });

async function openAndQuote(polls: number) {
  await page.goto(`${fixture.url}/index.html?polls=${polls}`);
  await page.locator('[data-track-id="101"] button').click();
  await dialog().waitFor();
  await page.clock.runFor(100);
  await dialog().getByText('预计消耗 25 积分').waitFor();
}

async function chooseLocalCpu() {
  await dialog().getByRole('button', { name: '高级转换设置' }).click();
  await dialog().getByRole('button', { name: '运行设备' }).click();
  await page.getByRole('option', { name: /本地 CPU/ }).click();
}

describe('conversion road', () => {
  it('runs the local road from a cloud row to the highlighted new song, its progress on the card', async () => {
    await openAndQuote(6);
    await chooseLocalCpu();
    // the model is not installed: both local options say it will be downloaded
    await dialog().getByRole('button', { name: '运行设备' }).click();
    expect(await page.getByRole('option', { name: '本地 GPU (缺模型将自动下载)' }).count()).toBe(1);
    await page.keyboard.press('Escape');
    expect(await dialog().getByRole('switch', { name: 'UVR降噪' }).count()).toBe(0);

    await dialog().getByRole('button', { name: '一键转换' }).click();
    await dialog().waitFor({ state: 'detached' });
    await card().waitFor();
    const seen = new Set<string>();
    for (let step = 0; step < 40 && (await card().count()) > 0; step += 1) {
      const status = await card().locator('.floating-progress-status').textContent().catch(() => null);
      if (status) seen.add(status);
      await page.clock.runFor(300);
    }
    // the slow job's progress rose on the card while it ran
    const converting = [...seen].filter((text) => text.startsWith('正在使用CPU转换音色'));
    expect(converting.length).toBeGreaterThan(2);
    await page.locator('.works [data-song-id="rvc-cloud-101"].is-highlighted').waitFor();
    expect(await page.locator('.notice-toast').textContent()).toBe('转换完成，已扣 25 积分');
    expect(await page.locator('.pending-import-banner').count()).toBe(0);
  });

  it('keeps a cancelled job on the card until it is dismissed', async () => {
    await openAndQuote(50);
    await chooseLocalCpu();
    await dialog().getByRole('button', { name: '一键转换' }).click();
    await card().waitFor();
    await page.clock.runFor(2000);
    expect(await card().locator('.floating-progress-dismiss').count()).toBe(0); // a running job has none

    await card().locator('.floating-progress-main').click();
    await dialog().getByRole('button', { name: '取消任务' }).click();
    await page.clock.runFor(2000);
    await card().locator('.floating-progress-status', { hasText: '已取消' }).waitFor();
    await dialog().getByRole('button', { name: '关闭' }).click();
    await card().getByRole('button', { name: '关闭' }).click();
    expect(await card().count()).toBe(0);
  });

  it('works the advanced panel and the number inputs by keyboard', async () => {
    await openAndQuote(1);
    const toggle = dialog().getByRole('button', { name: '高级转换设置' });
    await toggle.focus();
    await page.keyboard.press('Enter');
    expect(await toggle.getAttribute('aria-expanded')).toBe('true');
    await dialog().getByRole('switch', { name: 'UVR降噪' }).waitFor();

    const indexRate = dialog().getByRole('textbox', { name: '索引率' });
    await indexRate.fill('1.234');
    await page.keyboard.press('Enter');
    expect(await indexRate.inputValue()).toBe('1');
    expect(await dialog().getByRole('button', { name: '索引率增加' }).isDisabled()).toBe(true);
    await indexRate.focus();
    await page.keyboard.press('ArrowDown');
    expect(await indexRate.inputValue()).toBe('0.95');
    await indexRate.fill('0.33');
    await indexRate.blur();
    expect(await indexRate.inputValue()).toBe('0.35');
    await indexRate.fill('-');
    await page.keyboard.press('Escape');
    expect(await indexRate.inputValue()).toBe('0.35');

    await toggle.focus();
    await page.keyboard.press('Space');
    expect(await toggle.getAttribute('aria-expanded')).toBe('false');
    expect(await dialog().getByRole('textbox', { name: '索引率' }).count()).toBe(0);
  });
});
