// The conversion road in the browser-preview build in Debian's Chromium, under
// a fake clock: from a cloud row's "点歌" through the local road (a slow mock
// job shows its progress on the floating card) to the highlighted new song in
// my playlist; the card's dismissal after a cancel; the advanced panel and the
// number inputs by keyboard.

import { describe, expect, it } from 'vitest';
import { context, dist, page, runClockUntil, seedPreview, seedSession, usePages } from './harness';

usePages({ prepare: seedSession, ready: (page) => page.clock.install() });

const dialog = () => page.getByRole('dialog', { name: '音色转换' });
const card = () => page.getByRole('group', { name: '音色转换进度' });
const TRACK = 101;

/** Opens the cloud library, presses "点歌" on the demo track and waits for its quote. */
async function openAndQuote(jobPolls: number) {
  await seedPreview(context, { localRuntime: true, jobPolls });
  await page.goto(`${dist.url}/index.html`);
  await page.locator('[data-tour="nav-request"]').click();
  const button = page.locator(`tr[data-track-id="${TRACK}"] .cloud-import-btn`);
  await runClockUntil(button);
  await button.click();
  await dialog().waitFor();
  await runClockUntil(dialog().getByText('预计消耗 25 积分'));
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
    // my playlist shows the new song highlighted, with the charge in the notice
    await page.locator(`tr.song-row-highlight[data-song-id="rvc-cloud-${TRACK}"]`).waitFor();
    expect(await page.locator('[data-nav="works"]').getAttribute('aria-current')).toBe('page');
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
    // nothing was written and nothing is left to retry
    await page.clock.runFor(2000);
    expect(await page.locator(`[data-song-id="rvc-cloud-${TRACK}"]`).count()).toBe(0);
    expect(await page.locator('.pending-import-banner').count()).toBe(0);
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
