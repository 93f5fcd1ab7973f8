// The karaoke stage inline in the browser preview's main window, in Debian's
// Chromium under a fake clock: the lyric wipe at chosen song times (paced as the
// frame loop paces it), one seek
// per drag, the waveform's played and unplayed colours at the play head, and
// the waveform choice across a reload, and the controls' tips.

import { describe, expect, it, vi } from 'vitest';
import { demoLyrics } from '../src/preview/mockBackend';
import { ACTIVE_LINE_SCALE, FRAME_CHECK_MS, WIPE_STEP_DEVICE_PX } from '../src/stage/frameLoop';
import { activeLineIndex, lineWipePercent } from '../src/stage/stageMath';
import { fixture, page, pauseClockAhead, runClockUntil, usePages } from './harness';

const FRAME_SECONDS = 1 / 60;
// a tip shows after the pointer rests for a moment of real time (a CSS transition's delay)
const TIP = { timeout: 15_000, interval: 50 };

usePages({
  preview: false,
  fixture: 'stage',
  contextOptions: { viewport: { width: 1000, height: 760 } },
  ready: (page) => page.clock.install({ time: new Date('2025-05-01T20:00:00+08:00') }),
});

const openStage = async () => {
  await page.goto(`${fixture.url}/index.html`);
  await page.locator('.karaoke-overlay .karaoke-stage').waitFor();
  await page.locator('.lyric-line').nth(7).waitFor();
};

const commands = (name: string) =>
  page.evaluate((command) => (window as any).__test.calls.filter((c: any) => c.command === command).length, name);

async function playFromZero(): Promise<number> {
  // from here on time moves only when the test moves it: the song starts at a page time the
  // test controls, however long the machine takes between the press and the next step
  await pauseClockAhead(page);
  await page.getByRole('button', { name: '播放', exact: true }).click();
  await runClockUntil(page.getByRole('button', { name: '暂停', exact: true }));
  // the page clock's reading at song time 0, from the mock player
  return page.evaluate(async () => {
    const status = await (window as any).__test.invoke('player_status');
    return performance.now() - status.current_time * 1000;
  });
}

describe('karaoke stage in the browser preview', () => {
  it('wipes the lyric line of the song time, within a step of what the eye sees', async () => {
    await openStage();
    const startedAt = await playFromZero();
    const lyrics = demoLyrics();
    // line 0; inside line 1's lead; into lines 1, 2 and 5; the last line
    for (const target of [2.0, 8.4, 9.3, 11.77, 17.0, 34.05, 70.9]) {
      // jump to 300 ms before the target, then run every frame and poll up to it
      const now = await page.evaluate(() => performance.now());
      const wait = Math.round(startedAt + target * 1000 - now);
      if (wait > 300) await page.clock.fastForward(wait - 300);
      await page.clock.runFor(Math.min(wait, 300));
      const shown = await page.evaluate(() => {
        const lines = [...document.querySelectorAll<HTMLElement>('.lyric-line')];
        const active = lines.findIndex((line) => line.classList.contains('active'));
        return {
          active,
          activeCount: lines.filter((line) => line.classList.contains('active')).length,
          current: lines[active]?.getAttribute('aria-current'),
          progress: parseFloat(lines[active]?.style.getPropertyValue('--line-progress') ?? 'NaN'),
          width: lines[active]?.querySelector<HTMLElement>('.lyric-mask-text')?.offsetWidth ?? 0,
          ratio: devicePixelRatio,
          now: performance.now(),
        };
      });
      const position = (shown.now - startedAt) / 1000;
      const expected = activeLineIndex(lyrics, position);
      expect(shown.activeCount, `at ${target}s`).toBe(1);
      expect(shown.current).toBe('true');
      expect(Math.abs(position - target)).toBeLessThan(0.01);
      // the frame drawn last is at most one frame old
      const earliest = activeLineIndex(lyrics, position - FRAME_SECONDS);
      expect([earliest, expected], `active line at ${target}s`).toContain(shown.active);
      // the wipe is looked at every FRAME_CHECK_MS and moved once its edge has run a step of device
      // pixels: what is drawn lags the song by less than a step, as of a look at most that long ago
      const step = (100 * WIPE_STEP_DEVICE_PX) / (shown.width * ACTIVE_LINE_SCALE * shown.ratio);
      const looked = position - FRAME_SECONDS - FRAME_CHECK_MS / 1000;
      const low = lineWipePercent(lyrics, shown.active, looked) - step - 1e-6;
      const high = lineWipePercent(lyrics, shown.active, position) + 1e-6;
      expect(shown.progress, `wipe at ${target}s`).toBeGreaterThanOrEqual(low);
      expect(shown.progress, `wipe at ${target}s`).toBeLessThanOrEqual(high);
    }
  });

  it('a drag on the progress bar previews and sends exactly one seek', async () => {
    await openStage();
    await playFromZero();
    await page.clock.runFor(2000);
    const bar = (await page.locator('.stage-progress').boundingBox())!;
    const y = bar.y + bar.height / 2;
    const xAt = (fraction: number) => bar.x + 6 + fraction * (bar.width - 12);
    const before = await commands('player_seek');
    await page.mouse.move(xAt(0.2), y);
    await page.mouse.down();
    for (const fraction of [0.3, 0.4, 0.5]) {
      await page.mouse.move(xAt(fraction), y, { steps: 4 });
      await page.clock.runFor(50);
    }
    expect(await page.locator('.stage-progress.is-seeking').count()).toBe(1);
    // polls went on during the drag, but no seek yet
    expect(await commands('player_seek')).toBe(before);
    await page.mouse.move(xAt(0.5), y);
    await page.mouse.up();
    await page.clock.runFor(2000);
    expect(await commands('player_seek')).toBe(before + 1);
    const seek = await page.evaluate(() => (window as any).__test.calls.filter((c: any) => c.command === 'player_seek').at(-1).args);
    expect(seek.position).toBeCloseTo(229 * 0.5, 0);
    const status = await page.evaluate(() => (window as any).__test.store.getState().status);
    expect(status.current_time).toBeGreaterThan(229 * 0.5);
    expect(await page.locator('.stage-progress.is-seeking').count()).toBe(0);
    expect(await page.locator('.stage-time').textContent()).toBe('01:56 | 03:49');
  });

  it('draws played bars left of the play head and faint ones right of it', async () => {
    await openStage();
    await playFromZero();
    await page.clock.fastForward(40_000); // past a ninth of the song the head stays at one third of the width
    await page.clock.runFor(500);
    const alpha = await page.evaluate(() => {
      const canvas = document.querySelector<HTMLCanvasElement>('.vocal-waveform-display canvas')!;
      const ctx = canvas.getContext('2d')!;
      const head = Math.round(canvas.width / 3);
      const row = Math.floor(canvas.height / 2) + 2; // below the centre line, inside every bar
      const strongest = (from: number, to: number) => {
        const data = ctx.getImageData(from, row, to - from, 1).data;
        let best = 0;
        for (let i = 3; i < data.length; i += 4) best = Math.max(best, data[i]!);
        return best;
      };
      // the play head is a line drawn across the strip at a third of the width, in the danger colour
      const top = Math.round(canvas.height * 0.1) + 1; // above the bars, inside the line
      const pixel = (x: number) => [...ctx.getImageData(x, top, 1, 1).data];
      const reddest = (from: number, to: number) => {
        let best = -1;
        let at = -1;
        for (let x = from; x <= to; x += 1) {
          const [r, g, , a] = pixel(x);
          if (a! > 100 && r! - g! > best) [best, at] = [r! - g!, x];
        }
        return at;
      };
      const headX = reddest(head - 6, head + 6);
      return {
        left: strongest(head - 24, head - 4),
        right: strongest(head + 4, head + 24),
        headAt: headX / canvas.width,
        headShown: headX >= 0,
      };
    });
    // played: accent at about 80%; unplayed: accent-soft at about 20%; the head line at a third
    expect(alpha.left).toBeGreaterThan(170);
    expect(alpha.right).toBeLessThan(80);
    expect(alpha.right).toBeGreaterThan(20);
    expect(alpha.headShown).toBe(true);
    expect(alpha.headAt).toBeCloseTo(1 / 3, 2);
  });

  it('keeps the waveform hidden across a reload', async () => {
    await openStage();
    expect(await page.locator('.vocal-waveform-strip').count()).toBe(1);
    await page.getByRole('button', { name: '隐藏人声波纹' }).click();
    expect(await page.locator('.vocal-waveform-strip').count()).toBe(0);
    expect(await page.locator('.karaoke-stage.has-vocal-waveform').count()).toBe(0);
    expect(await page.evaluate(() => localStorage.getItem('nabric-karaoke-vocal-waveform-visible'))).toBe('false');

    await page.reload();
    await page.locator('.karaoke-overlay .karaoke-stage').waitFor();
    const toggle = page.getByRole('button', { name: '显示人声波纹' });
    expect(await toggle.getAttribute('aria-pressed')).toBe('false');
    expect(await page.locator('.vocal-waveform-strip').count()).toBe(0);
    await toggle.click();
    expect(await page.locator('.karaoke-stage.has-vocal-waveform .vocal-waveform-strip').count()).toBe(1);
    expect(await page.evaluate(() => localStorage.getItem('nabric-karaoke-vocal-waveform-visible'))).toBe('true');
  });
  it("shows each control's tip inside the window, and the play control's follows it under a resting pointer", async () => {
    await openStage();
    // the tip of the control under the pointer: its text, and where it is drawn
    const tipOf = (selector: string) =>
      page.evaluate((css) => {
        const control = document.querySelector<HTMLElement>(css)!;
        const box = control.getBoundingClientRect();
        const tip = getComputedStyle(control, '::after');
        const shift = new DOMMatrix(tip.transform === 'none' ? undefined : tip.transform);
        const width = parseFloat(tip.width);
        const height = parseFloat(tip.height);
        const left = box.left + parseFloat(tip.left) + shift.m41;
        const bottom = box.bottom - parseFloat(tip.bottom);
        return {
          text: tip.content,
          shown: tip.visibility === 'visible',
          inside: left >= 0 && left + width <= innerWidth && bottom - height >= 0 && bottom <= innerHeight,
          above: bottom <= box.top,
        };
      }, selector);
    const controls = await page.evaluate(() =>
      [...document.querySelectorAll('.stage-control-row [data-tip]')].map((el) => el.getAttribute('data-tip') ?? ''),
    );
    expect(controls).toEqual(['重唱', '播放', '完成', '伴奏', '人声', '原唱', '音量', '隐藏人声波纹']);
    for (const name of controls) {
      const css = `.stage-control-row [data-tip="${name}"]`;
      await page.locator(css).hover();
      // the volume panel opens where the volume control's tip would be, and takes its place
      if (name === '音量') continue;
      await vi.waitFor(async () => expect(await tipOf(css)).toMatchObject({ text: `"${name}"`, shown: true }), TIP);
      expect(await tipOf(css), name).toMatchObject({ inside: true, above: true });
    }

    // pressed and left under the pointer: the tip reads what the control does now
    await pauseClockAhead(page);
    await page.locator('.round-control').click();
    await runClockUntil(page.getByRole('button', { name: '暂停', exact: true }));
    await vi.waitFor(async () => expect(await tipOf('.round-control')).toMatchObject({ text: '"暂停"', shown: true }), TIP);
    expect(await page.locator('.round-control[title]').count()).toBe(0); // no native tooltip beside it
  });
});
