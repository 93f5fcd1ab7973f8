// The settings window, the runtime logs window and the onboarding tour in
// Debian's Chromium, on the preview mock: the switches and their dependency,
// the yes/no questions answered both ways, the tour's keys and spotlight, and
// copying the logs.

import { beforeEach, describe, expect, it } from 'vitest';
import { CLEAR_CACHE_QUESTION } from '../src/settings/settingsRules';
import { APP_VERSION, context, dist, fixture, page, seedSession, usePages } from './harness';

usePages({ fixture: 'settings', contextOptions: { viewport: { width: 520, height: 660 } } });

const notice = () => page.locator('.window-notice').textContent();
const storage = (key: string) => page.evaluate((k) => localStorage.getItem(k), key);

describe('settings window', () => {
  beforeEach(async () => {
    await page.goto(`${fixture.url}/index.html#settings`);
    await page.getByText('当前占用 12.0 MB', { exact: false }).waitFor();
  });

  it('disables the sound switch while pop-ups are off, keeping its value', async () => {
    const popups = page.getByRole('switch', { name: '消息弹窗' });
    const sound = page.getByRole('switch', { name: '系统提示音' });
    expect(await popups.getAttribute('aria-checked')).toBe('true');
    expect(await sound.getAttribute('aria-checked')).toBe('false');

    await sound.click();
    expect(await sound.getAttribute('class')).toContain('is-on');
    expect(await notice()).toBe('提示音已开：弹窗时会响');
    expect(await storage('moravel.systemNotifications.messageNotifySound')).toBe('1');

    await popups.click();
    expect(await notice()).toBe('消息弹窗已关闭');
    expect(await storage('moravel.systemNotifications.messageNotifyEnabled')).toBe('0');
    expect(await sound.isDisabled()).toBe(true);
    expect(await page.locator('.settings-row.is-disabled').textContent()).toContain('系统提示音');
    expect(await sound.getAttribute('aria-checked')).toBe('true');

    await popups.click();
    expect(await notice()).toBe('消息弹窗已开启（主窗将立刻提示）');
    expect(await sound.isDisabled()).toBe(false);
    expect(await sound.getAttribute('aria-checked')).toBe('true');
    expect(await page.locator('.settings-row.is-disabled').count()).toBe(0);

    // a fresh window reads both switches back from storage
    await page.reload();
    await page.getByRole('switch', { name: '系统提示音' }).waitFor();
    expect(await page.getByRole('switch', { name: '系统提示音' }).getAttribute('aria-checked')).toBe('true');
  });

  it('clears the cache only when the question is answered yes', async () => {
    const questions: string[] = [];
    page.once('dialog', (dialog) => {
      questions.push(dialog.message());
      void dialog.dismiss();
    });
    await page.getByRole('button', { name: '清理缓存' }).click();
    expect(questions).toEqual([CLEAR_CACHE_QUESTION]);
    await page.waitForTimeout(200);
    expect(await page.locator('.window-notice').count()).toBe(0);
    expect(await page.getByText('当前占用 12.0 MB · cloud-music / remote-rvc', { exact: false }).count()).toBe(1);

    page.once('dialog', (dialog) => {
      questions.push(dialog.message());
      void dialog.accept();
    });
    await page.getByRole('button', { name: '清理缓存' }).click();
    await page.getByText('当前占用 0 B)', { exact: false }).waitFor();
    expect(await notice()).toBe('下载缓存已清理');
    expect(questions).toHaveLength(2);
  });

  it('chooses a cache folder and restores the default one', async () => {
    const restore = page.getByRole('button', { name: '恢复默认' });
    expect(await restore.isDisabled()).toBe(true);
    expect(await page.locator('.settings-badge').textContent()).toBe('默认');

    await page.locator('[data-setting="cache"]').getByRole('button', { name: '选择目录' }).click();
    await page.getByText('D:\\Moravel\\下载缓存').waitFor();
    expect(await notice()).toBe('下载缓存目录已更新');
    expect(await page.locator('.settings-badge').count()).toBe(0);

    await restore.click();
    await page.getByText('D:\\Moravel\\cache').waitFor();
    expect(await notice()).toBe('已恢复默认下载缓存目录');
    expect(await restore.isDisabled()).toBe(true);
  });

  it('offers no uninstall without a runtime', async () => {
    expect(await page.getByText('(当前状态: 未配置)', { exact: false }).count()).toBe(1);
    expect(await page.getByRole('button', { name: '卸载环境' }).isDisabled()).toBe(true);
    expect(await page.getByRole('button', { name: '配置本地环境' }).isDisabled()).toBe(false);
  });
});

describe('onboarding tour', () => {
  const card = () => page.locator('.onboarding-card');
  const progress = () => page.locator('.onboarding-card-progress').textContent();
  const box = async (selector: string) => (await page.locator(selector).boundingBox())!;

  beforeEach(async () => {
    await page.setViewportSize({ width: 1000, height: 675 });
    await page.goto(`${fixture.url}/index.html#tour`);
    await card().waitFor();
  });

  it('walks with the keys and stays on the first step on Arrow Left', async () => {
    expect(await progress()).toBe('1/8');
    expect(await page.locator('.onboarding-mask-full').count()).toBe(1);
    expect(await box('.onboarding-card')).toMatchObject({ x: 340, width: 320 });

    await page.keyboard.press('ArrowLeft');
    expect(await progress()).toBe('1/8');
    await page.keyboard.press('ArrowRight');
    expect(await progress()).toBe('2/8');
    expect(await page.getByRole('button', { name: '上一步' }).count()).toBe(1);
    await page.keyboard.press('Enter');
    expect(await progress()).toBe('3/8');
    await page.keyboard.press('ArrowLeft');
    expect(await progress()).toBe('2/8');
    expect(await page.evaluate(() => (window as unknown as { __tourNav: string[] }).__tourNav)).toEqual([
      'request',
      'recommend',
      'request',
    ]);

    // the cloud table is not on this page: a centred card over a full mask
    for (let i = 0; i < 3; i += 1) await page.keyboard.press('ArrowRight');
    expect(await progress()).toBe('5/8');
    expect(await page.locator('.onboarding-spotlight').count()).toBe(0);
    expect(await page.locator('.onboarding-mask-full').count()).toBe(1);

    for (let i = 0; i < 3; i += 1) await page.keyboard.press('ArrowRight');
    expect(await progress()).toBe('8/8');
    expect(await page.getByRole('button', { name: '完成' }).count()).toBe(1);
    await page.keyboard.press('Enter');
    expect(await card().count()).toBe(0);
    expect(await page.textContent('#tour-closed')).toBe('1');
  });

  it('puts the spotlight on the target and follows it when the window is resized', async () => {
    await page.getByRole('button', { name: '下一步' }).click();
    const target = await box('[data-tour="nav-request"]');
    // the spotlight glides to its target (a short transition): judge where it comes to rest
    await expect
      .poll(() => box('.onboarding-spotlight'), { timeout: 5_000 })
      .toEqual({ x: target.x - 8, y: target.y - 8, width: target.width + 16, height: target.height + 16 });
    expect(await page.locator('.onboarding-mask').count()).toBe(4);

    // the last step's target sits at the right edge: it moves with the window's width
    for (let i = 0; i < 6; i += 1) await page.keyboard.press('ArrowRight');
    expect(await progress()).toBe('8/8');
    const before = await box('.onboarding-spotlight');
    await page.setViewportSize({ width: 800, height: 600 });
    await page.waitForFunction(
      (x) => document.querySelector('.onboarding-spotlight')!.getBoundingClientRect().x !== x,
      before.x,
    );
    const moved = await box('[data-tour="topbar-settings"]');
    await expect.poll(() => box('.onboarding-spotlight'), { timeout: 5_000 }).toMatchObject({ x: moved.x - 8, y: moved.y - 8 });
    // the card stays inside the narrower window
    const placed = await box('.onboarding-card');
    expect(placed.x + placed.width).toBeLessThanOrEqual(800 - 16);

    await page.keyboard.press('Escape');
    expect(await card().count()).toBe(0);
  });

  it('draws the frame whole around a target at the window\'s top edge', async () => {
    // the search sits 4 px below the window's top: its spotlight reaches 4 px above the window
    await page.locator('[data-tour="topbar-search"]').evaluate((el) => ((el as HTMLElement).style.top = '4px'));
    for (let i = 0; i < 3; i += 1) await page.keyboard.press('ArrowRight');
    expect(await progress()).toBe('4/8');
    const target = await box('[data-tour="topbar-search"]');
    await expect
      .poll(() => box('.onboarding-spotlight'), { timeout: 5_000 })
      .toEqual({ x: target.x - 8, y: 0, width: target.width + 16, height: target.height + 12 });
    // and nothing of it (its glow) is drawn outside its box, past the window's edge
    const shadow = await page.locator('.onboarding-spotlight').evaluate((el) => getComputedStyle(el).boxShadow);
    expect(shadow.split(/,(?![^(]*\))/).every((layer) => layer.includes('inset'))).toBe(true);
  });
});

describe('runtime logs window', () => {
  it('copies the log text to the clipboard', async () => {
    await context.grantPermissions(['clipboard-read', 'clipboard-write'], { origin: fixture.url });
    await page.setViewportSize({ width: 720, height: 560 });
    await page.goto(`${fixture.url}/index.html#logs`);
    await page.locator('.runtime-logs-meta', { hasText: '已含 client / sidecar / 机架 VST' }).waitFor();
    const shown = await page.locator('.runtime-logs-body').textContent();
    expect(shown).toBeTruthy();
    await page.getByRole('button', { name: '复制' }).click();
    await page.locator('.window-notice', { hasText: '日志已复制到剪贴板' }).waitFor();
    expect(await page.evaluate(() => navigator.clipboard.readText())).toBe(shown);
  });
});

describe('main window of the preview build', () => {
  const menuEntry = async (name: string) => {
    await page.getByRole('button', { name: '更多' }).click();
    await page.locator('.settings-menu').getByRole('menuitem', { name }).click();
  };
  const mainNotice = () => page.locator('.notice-toast:not(.window-notice)');

  it('opens the tour at the first sign-in of this version, and again from the menu', async () => {
    await seedSession(context, undefined, { tourSeen: false });
    await page.setViewportSize({ width: 1000, height: 675 });
    await page.goto(`${dist.url}/index.html`);
    await page.locator('.onboarding-card').waitFor();
    expect(await page.locator('.onboarding-card-progress').textContent()).toBe('1/8');
    // the step about the cloud library shows that view first, with its button in the spotlight
    await page.keyboard.press('ArrowRight');
    await page.locator('.onboarding-spotlight').waitFor();
    expect(await page.locator('[data-tour="nav-request"]').getAttribute('class')).toContain('active');
    await page.getByRole('button', { name: '跳过' }).click();
    expect(await page.locator('.onboarding-card').count()).toBe(0);
    expect(await storage('moravel-onboarding-seen-version')).toBe(APP_VERSION);

    // seen: a new sign-in of the same version goes without it
    await page.reload();
    await page.locator('.app-frame').waitFor();
    await page.waitForTimeout(600);
    expect(await page.locator('.onboarding-card').count()).toBe(0);
    await menuEntry('新手引导');
    await page.locator('.onboarding-card').waitFor();
    expect(await page.locator('.onboarding-card-progress').textContent()).toBe('1/8');
    await page.keyboard.press('Escape');
    expect(await page.locator('.onboarding-card').count()).toBe(0);
  });

  it('shows settings in-page acting on the main window, and the runtime dialog from it', async () => {
    await seedSession(context);
    await page.setViewportSize({ width: 1000, height: 700 });
    await page.goto(`${dist.url}/index.html`);
    await page.locator('.app-frame').waitFor();
    await menuEntry('设置');
    const dialog = page.locator('.page-dialog[data-label="settings"]');
    await dialog.locator('.settings-dialog').waitFor();
    await dialog.getByText('当前占用', { exact: false }).waitFor();

    await dialog.getByRole('switch', { name: '消息弹窗' }).click();
    await expect.poll(() => mainNotice().textContent()).toBe('消息弹窗已关闭');
    expect(await storage('moravel.systemNotifications.messageNotifyEnabled')).toBe('0');
    expect(await dialog.getByRole('switch', { name: '系统提示音' }).isDisabled()).toBe(true);

    page.once('dialog', (question) => void question.accept());
    await dialog.getByRole('button', { name: '清理缓存' }).click();
    await expect.poll(() => mainNotice().textContent()).toBe('下载缓存已清理');
    await dialog.getByText('当前占用 0 B)', { exact: false }).waitFor();

    await dialog.getByRole('button', { name: '配置本地环境' }).click();
    await page.locator('.page-dialog[data-label="runtime-download"]').waitFor();
    expect(await page.locator('.page-dialog[data-label="settings"]').count()).toBe(0);
    await page.keyboard.press('Escape');
    expect(await page.locator('.page-dialog').count()).toBe(0);
  });
});
