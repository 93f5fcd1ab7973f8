// What a sub-window tells must be seen, in Debian's Chromium on the window's own
// page (fixtures/window.tsx: the page boots as the player boots the window, on
// a stand-in shell) at the window's own size: an error that appears below the
// fold of a dialog's body is scrolled into view; a long notice takes its room
// above the footer instead of lying over the dialog's buttons; a rack test
// tone says whether a plug-in in a DAW heard it; and a search row keeps all
// its buttons whole.

import { describe, expect, it } from 'vitest';
import { testToneNotice } from '../src/rack/rackRules';
import { fixture, page, pauseClockAhead, runClockUntil, usePages } from './harness';

usePages({ preview: false, fixture: 'window' });

type Box = { left: number; top: number; right: number; bottom: number };
const boxOf = (selector: string) =>
  page.locator(selector).first().evaluate((el): Box => {
    const r = el.getBoundingClientRect();
    return { left: r.left, top: r.top, right: r.right, bottom: r.bottom };
  });
const within = (inner: Box, outer: Box) =>
  inner.left >= outer.left - 0.5 && inner.right <= outer.right + 0.5 && inner.top >= outer.top - 0.5 && inner.bottom <= outer.bottom + 0.5;
const overlaps = (a: Box, b: Box) => a.left < b.right && b.left < a.right && a.top < b.bottom && b.top < a.bottom;

describe('conversion window (540 x 360)', () => {
  it('scrolls the refusal of a conversion into view when it appears', async () => {
    await page.setViewportSize({ width: 540, height: 360 });
    await page.goto(`${fixture.url}/index.html#convert`);
    const convert = page.getByRole('button', { name: '一键转换' });
    await convert.waitFor();
    expect(await convert.isDisabled()).toBe(false);
    await convert.click();

    const error = page.locator('.rvc-dialog-error');
    await error.waitFor();
    expect(await error.textContent()).toBe('请先配置本地歌单目录');
    // the body scrolls: the line is inside its visible part and inside the window
    const body = await boxOf('.convert-body');
    await expect.poll(async () => within(await boxOf('.rvc-dialog-error'), body)).toBe(true);
    expect(within(await boxOf('.rvc-dialog-error'), { left: 0, top: 0, right: 540, bottom: 360 })).toBe(true);
  });
});

describe('audio window (420 x 420)', () => {
  const open = async () => {
    await page.setViewportSize({ width: 420, height: 420 });
    await page.goto(`${fixture.url}/index.html#audio`);
    await page.locator('.rack-install-state', { hasText: '两路齐全' }).waitFor();
  };
  const notice = () => page.locator('.window-notice');

  it('shows a long install notice above the footer without covering a button', async () => {
    // the notice goes after 2.8 s of page time: the page's clock stands still while it is measured
    await page.clock.install();
    await open();
    await pauseClockAhead(page);
    await page.evaluate(() => {
      (window as unknown as { __rack: { installMessage: string } }).__rack.installMessage =
        '已安装：Moravel人声 (MoravelVocal.vst3)、Moravel伴奏 (MoravelAccomp.vst3)。列表显示「Moravel人声」「Moravel伴奏」' +
        '（伴奏与原唱同通道混音）。 另已复制到系统目录。 请在 REAPER、Bitwig Studio、Ardour 等音频宿主中确认 VST3 路径含' +
        '「/home/demo/.vst3」→ 重新扫描插件 →【效果器】搜「Moravel」。人声与伴奏同源卡点对齐；绝对延迟仍含 DAW 缓冲。';
    });
    await page.getByRole('button', { name: '重新安装插件' }).click();
    await runClockUntil(notice());
    expect(await notice().textContent()).toContain('REAPER、Bitwig Studio、Ardour');

    const shown = await boxOf('.window-notice');
    expect(within(shown, { left: 0, top: 0, right: 420, bottom: 420 })).toBe(true);
    // what is seen of each button: inside the body, the part the body's scrolling shows
    const buttons = await page.locator('.rack-dialog button').evaluateAll((list) =>
      list.map((b) => {
        const r = b.getBoundingClientRect();
        const c = b.closest('.dialog-body')?.getBoundingClientRect() ?? { left: -1e6, top: -1e6, right: 1e6, bottom: 1e6 };
        return {
          text: b.textContent?.trim() || b.getAttribute('aria-label'),
          left: Math.max(r.left, c.left),
          top: Math.max(r.top, c.top),
          right: Math.min(r.right, c.right),
          bottom: Math.min(r.bottom, c.bottom),
        };
      }),
    );
    expect(buttons.length).toBeGreaterThan(5);
    for (const button of buttons) expect(overlaps(shown, button), `${button.text} under the notice`).toBe(false);
    // the footer's button stays where a press reaches it
    const done = await boxOf('.complete-btn');
    const hit = await page.evaluate(
      ([x, y]) => document.elementFromPoint(x!, y!)?.closest('button')?.textContent?.trim(),
      [(done.left + done.right) / 2, (done.top + done.bottom) / 2],
    );
    expect(hit).toBe('完成');
  });

  it('says whether a plug-in in a DAW heard the test tone', async () => {
    // each notice goes after 2.8 s of page time: the page's clock moves only when the test moves it
    await page.clock.install();
    await open();
    await pauseClockAhead(page);
    const vocal = page.getByRole('button', { name: '人声测试音' });
    await vocal.click();
    await runClockUntil(notice());
    expect(await notice().textContent()).toBe(testToneNotice('vocal', null));
    expect(await notice().textContent()).toContain('「Moravel人声」未连接');

    await page.evaluate(() => {
      (window as unknown as { __rack: { connected: boolean } }).__rack.connected = true;
    });
    // the buttons come back 700 ms after the tone
    await runClockUntil(page.getByRole('button', { name: '人声测试音', disabled: false }));
    await page.getByRole('button', { name: '伴奏测试音' }).click();
    const sent = '测试音已发到「Moravel伴奏」，DAW 中应能听到。';
    await runClockUntil(notice().filter({ hasText: sent }));
    expect(await notice().textContent()).toBe(sent);
  });
});

describe('search results', () => {
  it('gives a cloud hit that my playlist can sing all three of its buttons, whole', async () => {
    await page.goto(`${fixture.url}/index.html#search`);
    const row = page.locator('section[aria-label="云端曲库命中"] tr[data-track-id="101"]');
    const buttons = row.locator('.song-actions button');
    await buttons.first().waitFor();
    expect(await buttons.allTextContents()).toEqual(['试听', 'K歌', '点歌']);
    // nothing of the cell is cut off, so no ellipsis stands in for the buttons
    expect(await row.locator('td.song-trailing-col').evaluate((td) => td.scrollWidth <= td.clientWidth)).toBe(true);
    const cell = await boxOf('section[aria-label="云端曲库命中"] tr[data-track-id="101"] td.song-trailing-col');
    for (const index of [0, 1, 2]) {
      const box = await buttons.nth(index).evaluate((b): Box => {
        const r = b.getBoundingClientRect();
        return { left: r.left, top: r.top, right: r.right, bottom: r.bottom };
      });
      expect(within(box, cell)).toBe(true);
    }
    await buttons.nth(1).click();
    expect(await page.evaluate(() => (window as unknown as { __sung: { id: string }[] }).__sung.map((song) => song.id))).toEqual([
      'rvc-101',
    ]);
    // a hit my playlist cannot sing keeps two
    expect(await page.locator('tr[data-track-id="102"] .song-actions button').allTextContents()).toEqual(['试听', '点歌']);
  });
});
