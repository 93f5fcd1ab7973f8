// Account, credits and about in Chromium against the preview test build,
// where main shows their dialogs in-page: redeeming with the clipboard in the
// credit dialog and the profile panel, one redeem at a time, server messages
// with markup shown as text, the account dialog and the about dialog.

import { describe, expect, it } from 'vitest';
import { context, dist, page, previewCalls, seedPreview, seedSession, usePages } from './harness';

usePages({
  prepare: async (context) => {
    await context.grantPermissions(['clipboard-read', 'clipboard-write'], { origin: dist.url });
    await seedSession(context);
  },
});

const open = async () => {
  await page.goto(`${dist.url}/index.html`);
  await page.locator('.app-frame').waitFor();
  await page.waitForFunction(() => document.querySelector('.profile-badge-credit')?.textContent === '360 积分');
};

const setClipboard = (text: string) => page.evaluate((value) => navigator.clipboard.writeText(value), text);
const redeemCalls = async () => (await previewCalls(page)).filter((name) => name === 'redeemCreditCode').length;

async function openCreditTab(tab: string) {
  await page.getByRole('button', { name: '更多' }).click();
  await page.locator('.settings-menu').getByRole('menuitem', { name: '积分规则' }).click();
  await page.locator('.credit-dialog').waitFor();
  await page.locator('.credit-tabs').getByRole('tab', { name: tab }).click();
}

describe('credit dialog', () => {
  it('pastes a code from the clipboard, redeems it and refreshes the balance everywhere', async () => {
    await open();
    await openCreditTab('兑换码');
    await setClipboard('');
    await page.getByRole('button', { name: '粘贴' }).click();
    expect(await page.textContent('.redeem-paste-error')).toBe('剪贴板为空，请先复制兑换码');
    await setClipboard('  GIFT-2024 ');
    await page.getByRole('button', { name: '粘贴' }).click();
    const input = page.locator('#credit-redeem-code');
    // the clipboard is read asynchronously after the click
    await expect.poll(() => input.inputValue(), { timeout: 5_000 }).toBe('GIFT-2024');
    expect(await page.locator('.redeem-paste-error').count()).toBe(0);
    await page.waitForFunction(() => document.activeElement?.id === 'credit-redeem-code');

    await page.getByRole('button', { name: '立即兑换' }).click();
    await page.waitForFunction(() => document.querySelector('.credit-balance-banner-value')?.textContent === '460');
    expect(await input.inputValue()).toBe('');
    expect(await page.textContent('.notice-toast')).toBe('兑换成功，积分已刷新');
    expect(await page.textContent('.profile-badge-credit')).toBe('460 积分');
    await page.locator('.credit-tabs').getByRole('tab', { name: '流水' }).click();
    expect(await page.locator('.credit-log-item').first().textContent()).toContain('兑换码充值');
    expect(await page.locator('.credit-log-amount').first().textContent()).toBe('+100');
    expect(await redeemCalls()).toBe(1);
  });

  it('shows a refused redeem’s server message as text and keeps the code', async () => {
    const message = '<img src=x onerror="window.__pwned=1">兑换码无效';
    await seedPreview(context, { fail: { redeemCreditCode: message } });
    await open();
    await openCreditTab('兑换码');
    await page.locator('#credit-redeem-code').fill('BAD-CODE');
    await page.getByRole('button', { name: '立即兑换' }).click();
    await page.locator('.credit-error').waitFor();
    expect(await page.textContent('.credit-error')).toBe(message);
    expect(await page.locator('.credit-error img').count()).toBe(0);
    expect(await page.evaluate(() => (window as unknown as { __pwned?: number }).__pwned)).toBeUndefined();
    expect(await page.locator('#credit-redeem-code').inputValue()).toBe('BAD-CODE');
  });

  it('shows the rules of the month', async () => {
    await open();
    await openCreditTab('规则');
    expect(await page.textContent('.credit-rule-goal strong')).toBe('再消耗 200 积分');
    expect(await page.locator('.credit-tiers-row').evaluateAll((rows) => rows.map((row) => row.className))).toEqual([
      'credit-tiers-row is-current',
      'credit-tiers-row is-locked',
      'credit-tiers-row is-locked',
    ]);
  });
});

describe('profile panel', () => {
  it('redeems a pasted code once: while it runs, redeem and paste are disabled', async () => {
    await seedPreview(context, { slow: { redeemCreditCode: 1500 } });
    await open();
    await page.locator('.profile-trigger').click();
    await setClipboard('PANEL-1');
    await page.locator('.profile-panel-redeem').getByRole('button', { name: '粘贴' }).click();
    await expect.poll(() => page.locator('#profile-redeem-code').inputValue(), { timeout: 5_000 }).toBe('PANEL-1');
    const submit = page.locator('.profile-panel-redeem-submit');
    await submit.click();
    await page.waitForFunction(() => document.querySelector('.profile-panel-redeem-submit')?.textContent === '兑换中...');
    expect(await submit.isDisabled()).toBe(true);
    expect(await page.locator('.profile-panel-redeem').getByRole('button', { name: '粘贴' }).isDisabled()).toBe(true);
    await page.keyboard.press('Enter');
    await page.waitForFunction(() => document.querySelector('.profile-badge-credit')?.textContent === '460 积分');
    expect(await redeemCalls()).toBe(1);
    expect(await page.textContent('.notice-toast')).toBe('兑换成功，积分已刷新');
  });

  it('shows the tier standing and opens the credit log', async () => {
    await open();
    await page.locator('.profile-trigger').click();
    expect(await page.textContent('.profile-panel-tier-head')).toBe('折扣梯度再消耗 200 解锁 8折');
    expect(await page.locator('.profile-panel-tier-label').allTextContents()).toEqual(['原价', '8折']);
    await page.locator('.profile-panel-footer').getByRole('button', { name: '积分明细' }).click();
    expect(await page.locator('.profile-panel').count()).toBe(0);
    expect(await page.getAttribute('.credit-tabs [aria-selected="true"]', 'class')).toBe('is-active');
    expect(await page.textContent('.credit-tabs [aria-selected="true"]')).toBe('流水');
  });
});

describe('account and about', () => {
  it('renames the user from the account dialog and the sidebar follows; 21 characters cannot be typed', async () => {
    await open();
    await page.locator('.profile-trigger').click();
    await page.locator('.profile-panel-footer').getByRole('button', { name: '账号设置' }).click();
    const name = page.locator('#account-display-name');
    await page.waitForFunction(() => (document.querySelector('#account-display-name') as HTMLInputElement)?.value === '预览用户');
    expect(await page.textContent('.account-readonly-grid')).toContain('138****0000');
    await name.fill('   ');
    await page.getByRole('button', { name: '保存' }).click();
    expect(await page.textContent('.account-feedback')).toBe('显示名不能为空');
    await name.fill('');
    await name.pressSequentially('一二三四五六七八九十一二三四五六七八九十多');
    expect(await name.inputValue()).toBe('一二三四五六七八九十一二三四五六七八九十');
    await name.fill('  小林  ');
    await page.getByRole('button', { name: '保存' }).click();
    await page.waitForFunction(() => document.querySelector('.profile-name')?.textContent === '小林');
    expect(await page.textContent('.account-feedback')).toBe('显示名已更新');
  });

  it('shows the version in the about dialog', async () => {
    await open();
    await page.getByRole('button', { name: '更多' }).click();
    await page.locator('.settings-menu').getByRole('menuitem', { name: '关于' }).click();
    expect(await page.textContent('.about-version')).toBe('版本 1.1.26');
    expect(await page.textContent('.about-title')).toBe('Moravel');
  });
});
