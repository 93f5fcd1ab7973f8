// The song lists in the browser-preview build in Debian's Chromium: the cloud
// library's first load and paging, a category switch, a search with local and
// cloud hits, the preview bar under a fake clock, a failed "K歌" as a notice,
// deletion through the in-page dialog, and 5,000 songs scrolled to the end
// with a bounded number of rows in the DOM.

import { describe, expect, it } from 'vitest';
import { context, dist, page, pauseClockAhead, seedPreview, seedSession, usePages } from './harness';

usePages({ prepare: seedSession });

const open = async (nav?: string) => {
  await page.goto(`${dist.url}/index.html`);
  await page.locator('[data-tour="nav-request"]').waitFor();
  if (nav) await page.locator(`[data-tour="nav-${nav}"]`).click();
};

/** The view the content plane shows (my playlist stays mounted, parked, behind the others). */
const SHOWN = '.nav-content-shell > :not(.is-parked)';
const table = (scope = SHOWN) => page.locator(`${scope} table.song-table`).first();
const rowCount = async (scope = SHOWN) => Number(await table(scope).getAttribute('aria-rowcount')) - 1;
const renderedRows = (scope = SHOWN) => page.locator(`${scope} table.song-table tbody tr.song-row`);
/** Waits until the shown view's table counts `songs` songs. */
const waitForRowCount = (songs: number) =>
  page.waitForFunction(
    ([selector, count]) => document.querySelector(selector)?.getAttribute('aria-rowcount') === count,
    [`${SHOWN} table.song-table`, String(songs + 1)],
  );

/** Every row id of the list, gathered by scrolling its container from top to bottom. */
async function allRowIds(attribute: string): Promise<string[]> {
  const ids = new Set<string>();
  const scroller = page.locator(`${SHOWN} .song-table-scroll`).first();
  await scroller.evaluate((el) => (el.scrollTop = 0));
  await page.evaluate(() => new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve))));
  for (;;) {
    for (const id of await renderedRows().evaluateAll((rows, a) => rows.map((row) => row.getAttribute(a) ?? ''), attribute)) ids.add(id);
    const atEnd = await scroller.evaluate((el) => {
      if (el.scrollTop + el.clientHeight >= el.scrollHeight - 1) return true;
      el.scrollTop += el.clientHeight;
      return false;
    });
    if (atEnd) break;
    await page.evaluate(() => new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve))));
  }
  return [...ids];
}

describe('cloud library', () => {
  it('loads three pages first, then "加载更多" until the last page, without repeats', async () => {
    await seedPreview(context, { tracks: 95 });
    await open('request');
    await page.locator('.song-scroll-more').waitFor();
    expect(await rowCount()).toBe(60);
    for (const expected of [80, 95]) {
      await page.locator('.song-scroll-more').click();
      await waitForRowCount(expected);
    }
    await page.locator('.song-scroll-footer').waitFor({ state: 'detached' });
    const ids = await allRowIds('data-track-id');
    expect(ids).toHaveLength(95);
    expect(new Set(ids).size).toBe(95);
  });

  it('a category tab shows only its tracks, and "全部" brings the others back', async () => {
    await seedPreview(context, { tracks: 30 });
    await open('request');
    await waitForRowCount(30);
    const tabs = await page.locator('.category-tab').allTextContents();
    expect(tabs[0]).toBe('全部');
    await page.locator('.category-tab', { hasText: 'R&B' }).click();
    // every sixth generated track is R&B
    await waitForRowCount(5);
    const badges = await renderedRows().locator('.cloud-category-badge').allTextContents();
    expect(new Set(badges)).toEqual(new Set(['R&B']));
    expect(await page.locator('.category-tab.is-active').textContent()).toBe('R&B');
    await page.locator('.category-tab', { hasText: '全部' }).click();
    await waitForRowCount(30);
  });
});

describe('global search', () => {
  it('shows my playlist and the cloud library hits, and ends with an empty query', async () => {
    await open();
    const search = page.locator('[data-tour="topbar-search"] input');
    await search.fill('晚风');
    await search.press('Enter');
    await page.locator('.search-results-view').waitFor();
    await page.locator('section[aria-label="我的歌单命中"] .song-title').first().waitFor();
    expect(await page.locator('section[aria-label="我的歌单命中"] .song-title').allTextContents()).toEqual(['晚风里的歌（演示音色）']);
    expect(await page.locator('section[aria-label="云端曲库命中"] .song-title').allTextContents()).toEqual(['晚风里的歌']);
    expect(await page.locator('section[aria-label="我的歌单命中"] .delete-btn').count()).toBe(0);

    await search.fill('没有这首歌');
    await search.press('Enter');
    await page.locator('.search-results-view .song-table-wrap.is-empty', { hasText: '未找到相关歌曲' }).waitFor();
    await search.fill('   ');
    await search.press('Enter');
    await page.locator('.search-results-view').waitFor({ state: 'detached' });
  });
});

describe('cloud preview', () => {
  it('caps the meter at 45 s and plays again from 0 after the end', async () => {
    await page.clock.install();
    await open('request');
    const previewButton = page.locator('tr[data-track-id="101"] .cloud-preview-btn');
    await previewButton.waitFor();
    // from here on the page's time moves only when the test says, so the play begins at a known time
    await pauseClockAhead(page);
    await previewButton.click();
    const bar = page.locator('.cloud-preview-bar');
    await bar.waitFor();
    await page.locator('.cloud-preview-play[title="暂停试听"]').waitFor();
    expect(await bar.locator('.cloud-preview-title strong').textContent()).toBe('晚风里的歌');

    await page.clock.runFor(20_000);
    // 20 s have passed since the play began; the bar reads the player every 600 ms
    await expect
      .poll(() => bar.locator('.cloud-preview-time').textContent(), { timeout: 5_000 })
      .toMatch(/^00:(19|20) \/ 00:45$/);
    await page.clock.runFor(40_000);
    await expect.poll(() => bar.locator('.cloud-preview-time').textContent(), { timeout: 5_000 }).toBe('00:45 / 00:45');
    await page.locator('.cloud-preview-play[title="播放试听"]').waitFor();
    expect(await bar.locator('[role="progressbar"]').getAttribute('aria-valuenow')).toBe('45');

    await page.locator('.cloud-preview-play').click();
    await page.locator('.cloud-preview-play[title="暂停试听"]').waitFor();
    // read within 600 ms of 1.8 s: between 1.2 and 1.8 s
    await page.clock.runFor(1_800);
    await expect.poll(() => bar.locator('.cloud-preview-time').textContent(), { timeout: 5_000 }).toBe('00:01 / 00:45');

    await page.locator('.cloud-preview-close').click();
    await bar.waitFor({ state: 'detached' });
  });
});

describe('my playlist', () => {
  it('a "K歌" that fails shows the reason as a notice', async () => {
    await seedPreview(context, { fail: { song_load_for_singing: '伴奏文件不存在' } });
    await open('works');
    await renderedRows().first().locator('.sing-btn').click();
    await page.locator('.notice-toast', { hasText: 'K歌失败：伴奏文件不存在' }).waitFor();
  });

  it('deletes a song through the in-page dialog; cancel, Escape and the backdrop keep it', async () => {
    await open('works');
    await renderedRows().first().waitFor();
    const first = await renderedRows().first().locator('.song-title').textContent();
    await renderedRows().first().locator('.delete-btn').click();
    const dialog = page.locator('.delete-confirm-dialog');
    expect(await dialog.locator('.delete-confirm-question').textContent()).toBe(`确定删除《${first}》吗？`);
    await dialog.locator('.cancel-delete-btn').click();
    await dialog.waitFor({ state: 'detached' });
    await renderedRows().first().locator('.delete-btn').click();
    await page.keyboard.press('Escape');
    await dialog.waitFor({ state: 'detached' });
    await renderedRows().first().locator('.delete-btn').click();
    await dialog.waitFor();
    await page.mouse.click(5, 5);
    await dialog.waitFor({ state: 'detached' });
    expect(await rowCount()).toBe(8);

    await renderedRows().first().locator('.delete-btn').click();
    await dialog.locator('.confirm-delete-btn').dblclick();
    await dialog.waitFor({ state: 'detached' });
    await waitForRowCount(7);
    expect(await renderedRows().locator('.song-title').allTextContents()).not.toContain(first);
  });

  it('fetches the font that the first screen of my playlist needs before the view opens', async () => {
    await seedPreview(context, { songs: 5000 });
    await open();
    const fontReady = () =>
      page.evaluate(() => document.fonts.check(`16px ${getComputedStyle(document.body).fontFamily}`, '晚风里的歌林夏星河小站周野海边的信苏沐城市灯火陈默夏日汽水白榆夜航船顾北雨后彩虹温言远方的你许知远'));
    // the list loads after the page, then the subsets: give a loaded machine time for both
    await expect.poll(fontReady, { timeout: 10_000 }).toBe(true);
    expect(await page.locator(`${SHOWN} .works-view`).count()).toBe(0);
  });

  it.each([
    ['request', 'works', '晚风里的歌 1'],
    ['works', 'recommend', null],
  ])('from %s, the first frame of %s fills the list, and rows past its bottom follow for scrolling', async (from, to, firstTitle) => {
    await seedPreview(context, { songs: 5000, tracks: 200 });
    await open(from);
    await renderedRows().first().waitFor();
    await page.waitForTimeout(200);
    const first = await page.evaluate(
      ([nav, shownView]) =>
        new Promise<{ rows: number; filled: boolean }>((resolve) => {
          const before = document.querySelector(shownView);
          (document.querySelector(`[data-tour="nav-${nav}"]`) as HTMLElement).click();
          // the animation callbacks of a frame see what that frame paints
          const check = () => {
            const view = document.querySelector(shownView);
            const rows = !view || view === before ? [] : [...view.querySelectorAll('table.song-table tbody tr.song-row')];
            if (!rows.length) return void requestAnimationFrame(check);
            const box = view!.querySelector('.song-table-scroll')!.getBoundingClientRect();
            resolve({ rows: rows.length, filled: rows.at(-1)!.getBoundingClientRect().bottom >= box.bottom });
          };
          requestAnimationFrame(check);
        }),
      [to, SHOWN],
    );
    expect(first.filled).toBe(true);
    await expect
      .poll(() =>
        page.evaluate((shownView) => {
          const rows = document.querySelectorAll(`${shownView} table.song-table tbody tr.song-row`);
          const box = document.querySelector(`${shownView} .song-table-scroll`)!.getBoundingClientRect();
          return [...rows].filter((row) => row.getBoundingClientRect().top >= box.bottom).length;
        }, SHOWN),
        { timeout: 5_000 },
      )
      .toBeGreaterThanOrEqual(4);
    if (firstTitle) expect(await renderedRows().first().locator('.song-title').textContent()).toBe(firstTitle);
  });

  it('is built parked once its songs load, shown without being built again, and opens at the top each time', async () => {
    await seedPreview(context, { songs: 5000 });
    await open('request');
    const parked = page.locator('.kept-view.is-parked .works-view');
    await parked.waitFor({ state: 'attached' });
    await page.locator('.kept-view.is-parked tr.song-row').first().waitFor({ state: 'attached' });
    // parked: out of sight, out of the focus order, and the shown view takes the clicks
    expect(await page.locator('.kept-view.is-parked tr.song-row').first().isVisible()).toBe(false);
    expect(
      await page.evaluate(() => {
        const button = document.querySelector<HTMLElement>('.kept-view.is-parked .sing-btn')!;
        button.focus();
        return document.activeElement === button;
      }),
    ).toBe(false);
    await page.locator('tr[data-track-id="101"] .cloud-preview-btn').click();
    await page.locator('.cloud-preview-bar').waitFor();

    await parked.evaluate((view) => ((view as HTMLElement).dataset.probe = 'built once'));
    await page.locator('[data-tour="nav-works"]').click();
    const shown = page.locator(`${SHOWN} .works-view`);
    await shown.waitFor();
    expect(await shown.getAttribute('data-probe')).toBe('built once');
    expect(await renderedRows().first().isVisible()).toBe(true);

    // scrolled away, then back through another view: the list opens at its top again
    const scroller = page.locator(`${SHOWN} .song-table-scroll`);
    await scroller.evaluate((el) => (el.scrollTop = 20_000));
    await expect.poll(() => renderedRows().first().locator('.song-title').textContent()).not.toBe('晚风里的歌 1');
    await page.locator('[data-tour="nav-recommend"]').click();
    await page.locator('.kept-view.is-parked').waitFor({ state: 'attached' });
    await page.locator('[data-tour="nav-works"]').click();
    await expect.poll(() => scroller.evaluate((el) => el.scrollTop)).toBe(0);
    await expect.poll(() => renderedRows().first().locator('.song-title').textContent()).toBe('晚风里的歌 1');
    expect(await shown.getAttribute('data-probe')).toBe('built once');
  });

  it('5,000 songs scroll to the end with a bounded number of rows in the DOM', async () => {
    await seedPreview(context, { songs: 5000 });
    await open('works');
    await waitForRowCount(5000);
    const scroller = page.locator(`${SHOWN} .song-table-scroll`).first();
    let most = 0;
    for (let step = 0; step < 40; step += 1) {
      await scroller.evaluate((el, i) => (el.scrollTop = ((el.scrollHeight - el.clientHeight) * i) / 39), step);
      await page.evaluate(() => new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve))));
      most = Math.max(most, await renderedRows().count());
    }
    expect(most).toBeGreaterThan(10);
    expect(most).toBeLessThan(60);
    // the last row, the oldest generated song, is on screen at the end
    const last = renderedRows().last();
    expect(await last.locator('.song-title').textContent()).toBe('远方的你 5000');
    expect(await last.evaluate((row) => {
      const box = row.getBoundingClientRect();
      const view = row.closest('.song-table-scroll')!.getBoundingClientRect();
      return box.bottom <= view.bottom + 1 && box.top >= view.top;
    })).toBe(true);
    await page.locator('.scroll-to-top-fab.is-visible').click();
    // a smooth scroll from 240,000 px: give a loaded machine time for it
    await expect.poll(() => scroller.evaluate((el) => el.scrollTop), { timeout: 10_000 }).toBe(0);
  });
});
