// The browser-preview build in Debian's Chromium: boot screen, the mock's demo
// data, theme switching with the computed theme variables, the splash page
// and the select control's keyboard navigation.

import type { StaticServer } from './harness';
import { afterAll, beforeAll, beforeEach, describe, expect, it } from 'vitest';
import { COMMON_VARIABLES, SKIN_JIYE_VARIABLES, SKIN_VARIABLES, themeVariables, type ThemeId } from '../src/theme/themes';
import { context, dist, page, seedSession, serveFixture, usePages } from './harness';

usePages();

describe('main window in browser preview mode', () => {
  beforeEach(() => seedSession(context));

  /** My playlist's view, where the mock's demo songs show. */
  const openWorks = async () => {
    await page.goto(`${dist.url}/index.html`);
    await page.locator('[data-tour="nav-works"]').click();
    await page.locator('.song-row').first().waitFor();
  };

  it('shows the boot screen until the module mounts', async () => {
    await page.route('**/assets/*.js', (route) => route.abort());
    await page.goto(`${dist.url}/index.html`);
    const boot = page.locator('#boot-screen');
    await expect(boot.isVisible()).resolves.toBe(true);
    expect(await page.locator('#boot-screen .wave-bar').count()).toBe(36);
    expect(await page.textContent('#boot-status')).toBe('正在初始化…');
    expect(await page.locator('#boot-bar').evaluate((el) => (el as HTMLElement).style.width)).toBe('12%');
  });

  it('replaces the boot screen with the mock demo songs', async () => {
    await openWorks();
    expect(await page.locator('#boot-screen').count()).toBe(0);
    const names = await page.locator('.song-row .song-name').allTextContents();
    expect(names).toHaveLength(8);
    expect(names.every((name) => name.endsWith('（演示音色）'))).toBe(true);
    expect(await page.getAttribute('html', 'data-skin')).toBe('player');
  });

  const rootVariables = (names: string[]) =>
    page.evaluate(
      (list) => Object.fromEntries(list.map((name) => [name, getComputedStyle(document.documentElement).getPropertyValue(name).trim()])),
      names,
    );

  it.each(['midnight', 'jiye', 'quanmin'] as ThemeId[])('switching to %s sets data-theme and its variables', async (id) => {
    await openWorks();
    await page.getByRole('button', { name: '外观' }).click();
    await page.locator(`.theme-card[data-theme-id="${id}"]`).click();
    await page.locator(`.theme-card[data-theme-id="${id}"].is-selected`).waitFor();
    expect(await page.getAttribute('html', 'data-theme')).toBe(id);

    // the player skin's panel, surface and line win over the theme's
    const expected = { ...themeVariables(id), ...SKIN_VARIABLES, ...(id === 'jiye' ? SKIN_JIYE_VARIABLES : {}) };
    const actual = await rootVariables(Object.keys(expected));
    // computed custom properties carry their var() references substituted
    const all: Record<string, string> = { ...COMMON_VARIABLES, ...expected };
    const substitute = (value: string): string =>
      value.replace(/var\((--[\w-]+)\)/g, (_m, name: string) => substitute(all[name] ?? ''));
    const normalise = (value: string) => substitute(value).replace(/\s+/g, ' ').toLowerCase();
    for (const [name, value] of Object.entries(expected)) expect(`${name}: ${normalise(actual[name]!)}`).toBe(`${name}: ${normalise(value)}`);

    // and the colours resolve: the page background is the theme's --app-bg
    const [background, probe] = await page.evaluate((appBg) => {
      const el = document.createElement('div');
      el.style.background = appBg;
      document.body.appendChild(el);
      const result = [getComputedStyle(document.querySelector('.main-window')!).backgroundColor, getComputedStyle(el).backgroundColor];
      el.remove();
      return result;
    }, themeVariables(id)['--app-bg']!);
    expect(background).toBe(probe);

  });

  it('going back to the default theme removes data-theme', async () => {
    await openWorks();
    await page.getByRole('button', { name: '外观' }).click();
    await page.locator('.theme-card[data-theme-id="sunset"]').click();
    await page.locator('.theme-card[data-theme-id="sunset"].is-selected').waitFor();
    await page.locator('.theme-card[data-theme-id="moravel"]').click();
    await page.locator('.theme-card[data-theme-id="moravel"].is-selected').waitFor();
    expect(await page.getAttribute('html', 'data-theme')).toBeNull();
    expect((await rootVariables(['--accent']))['--accent']).toBe('oklch(.72 .18 160)');
  });
});

describe('splash page', () => {
  it('climbs to at most 92 without start-up events and shows the version', async () => {
    await page.clock.install();
    await page.goto(`${dist.url}/splashscreen.html`);
    const stage = page.locator('#splash-stage');
    expect(await stage.getAttribute('role')).toBe('progressbar');
    expect(await stage.getAttribute('aria-label')).toBe('Moravel启动中');
    expect(await page.textContent('#splash-version')).toBe('v1.1.26');
    await page.clock.runFor(2700);
    expect(await page.textContent('#splash-status')).toBe('即将进入…');
    await page.clock.runFor(20_000);
    expect(await stage.getAttribute('aria-valuenow')).toBe('92');
    expect(await page.locator('#splash-bar').evaluate((el) => (el as HTMLElement).style.width)).toBe('92%');
  });
});

describe('select control', () => {
  let fixture: StaticServer;

  beforeAll(async () => {
    fixture = await serveFixture('select');
  });

  afterAll(async () => {
    await fixture?.close();
  });

  const highlighted = (id: string) =>
    page.evaluate((panelOwner) => {
      const trigger = document.querySelector(`#${panelOwner} .app-select-trigger`)!;
      const panel = document.getElementById(trigger.getAttribute('aria-controls') ?? '');
      return panel?.querySelector('.is-highlighted')?.getAttribute('data-index') ?? null;
    }, id);

  it('moves the highlight with the keys, skipping disabled options and wrapping', async () => {
    await page.goto(`${fixture.url}/index.html`);
    const trigger = page.locator('#top-select .app-select-trigger');
    await trigger.focus();
    await page.keyboard.press('ArrowDown');
    expect(await trigger.getAttribute('aria-expanded')).toBe('true');
    expect(await page.locator('html').getAttribute('class')).toContain('has-app-select-open');
    expect(await highlighted('top-select')).toBe('0');
    const steps: [string, string][] = [
      ['ArrowDown', '2'],
      ['ArrowDown', '0'],
      ['ArrowUp', '2'],
      ['Home', '0'],
      ['End', '2'],
    ];
    for (const [key, index] of steps) {
      await page.keyboard.press(key);
      expect([key, await highlighted('top-select')]).toEqual([key, index]);
    }
    expect(await page.locator('.app-select-panel').getAttribute('data-placement')).toBe('bottom');
    await page.keyboard.press('Enter');
    expect(await trigger.getAttribute('aria-expanded')).toBe('false');
    expect(await page.textContent('#top-select .chosen')).toBe('c');
    expect(await page.textContent('#top-select .app-select-value')).toBe('丙');

    await page.keyboard.press('Space');
    expect(await highlighted('top-select')).toBe('2');
    await page.keyboard.press('Escape');
    expect(await page.locator('.app-select-panel').count()).toBe(0);
  });

  it('moves no highlight when every option is disabled, and shows an empty list', async () => {
    await page.goto(`${fixture.url}/index.html`);
    await page.locator('#all-disabled .app-select-trigger').focus();
    await page.keyboard.press('ArrowDown');
    const before = await highlighted('all-disabled');
    await page.keyboard.press('ArrowDown');
    await page.keyboard.press('ArrowUp');
    expect(await highlighted('all-disabled')).toBe(before);
    await page.keyboard.press('Enter');
    expect(await page.textContent('#all-disabled .chosen')).toBe('');
    await page.keyboard.press('Escape');

    await page.locator('#empty .app-select-trigger').click();
    expect(await page.textContent('.app-select-panel')).toBe('暂无选项');
  });

  it('opens above a trigger near the bottom and closes on a press outside', async () => {
    await page.goto(`${fixture.url}/index.html`);
    await page.locator('#bottom-select .app-select-trigger').click();
    const panel = page.locator('.app-select-panel');
    expect(await panel.getAttribute('data-placement')).toBe('top');
    const [panelBox, triggerBox] = [await panel.boundingBox(), await page.locator('#bottom-select .app-select-trigger').boundingBox()];
    expect(Math.round(panelBox!.y + panelBox!.height)).toBe(Math.round(triggerBox!.y - 4));
    await page.mouse.click(900, 10);
    expect(await panel.count()).toBe(0);
  });
});
