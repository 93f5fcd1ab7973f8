// Error, warning and notice texts in every colour theme, measured by axe-core's
// color-contrast rule in Debian's Chromium against the preview test build: each
// view and window is put into its error state through the mock's hooks, and
// every such text must reach 4.5:1 against what lies behind it. An error line is
// found by its role too: every one is an alert, revealed and read out when it appears.

import { AxeBuilder } from '@axe-core/playwright';
import type { Page } from 'playwright-core';
import { describe, expect, it } from 'vitest';
import type { SubWindowLabel } from '../src/bridge/windows';
import type { PreviewSeed } from '../src/preview/testHooks';
import { THEMES, type ThemeId } from '../src/theme/themes';
import { dist, page, pauseClockAhead, routeLogin, seedSession, signInThroughLoginView, usePages } from './harness';

usePages({
  prepare: async (context) => {
    await context.grantPermissions(['clipboard-read', 'clipboard-write'], { origin: dist.url });
    await seedSession(context);
  },
  // a notice that goes away by itself is measured with the page's time held
  ready: (page) => page.clock.install(),
});

interface Shortfall {
  state: string;
  target: string;
  text: string;
  ratio: number | null;
  fg: string;
  bg: string;
}

interface TextState {
  /** What the view shows. */
  name: string;
  /** The error, warning or notice texts it shows, as selectors. */
  texts: string[];
  /** Puts the page into the state. */
  reach: (page: Page) => Promise<void>;
  /** A notice that goes away by itself: reached and measured while the page's time stands still. */
  transient?: boolean;
}

const seed = (value: PreviewSeed) =>
  page.evaluate((s) => (window as unknown as { __moravelPreviewTest__: { seed(s: unknown): void } }).__moravelPreviewTest__.seed(s), value);

const openWindow = (label: SubWindowLabel) =>
  page.evaluate((l) => (window as unknown as { __moravelPreviewTest__: { openWindow(l: string): void } }).__moravelPreviewTest__.openWindow(l), label);

/** Closes the in-page dialogs and panels: Escape, else the dialog's close button. */
const closeDialogs = async () => {
  for (let i = 0; i < 4 && (await page.locator('.modal-layer').count()) > 0; i += 1) {
    if (i < 2) await page.keyboard.press('Escape');
    else await page.locator('.modal-layer [aria-label="关闭"]').first().click();
  }
};

async function menu(entry: string) {
  await closeDialogs();
  await page.getByRole('button', { name: '更多' }).click();
  await page.locator('.settings-menu').getByRole('menuitem', { name: entry }).click();
}

async function nav(view: string) {
  await closeDialogs();
  await page.locator(`[data-tour="nav-${view}"]`).click();
}

/** Waits until each text is shown and its entry motion has ended. */
async function settle(selectors: string[]) {
  for (const selector of selectors) {
    const text = page.locator(selector).first();
    await text.waitFor({ state: 'visible' });
    // axe judges what is on screen; whether an error scrolls into view by itself is not this test's
    await text.scrollIntoViewIfNeeded();
    // the motions of the text and of what holds it (a toast fades in, a dialog moves in)
    await text.evaluate((element) =>
      Promise.all(
        document
          .getAnimations()
          .filter((animation) => {
            const target = (animation.effect as KeyframeEffect | null)?.target;
            return target?.contains(element) && animation.effect?.getComputedTiming().iterations !== Infinity;
          })
          .map((animation) => animation.finished.catch(() => undefined)),
      ),
    );
  }
}

/**
 * The contrast of a text whose backdrop axe cannot name (a translucent notice over the stage's
 * gradient): its own background layers down to the picture, laid over white and over black, the
 * lower ratio of the two. Any picture lies between those two extremes.
 */
function worstContrast(selector: string): Promise<number> {
  return page.locator(selector).first().evaluate((element) => {
    const canvas = document.createElement('canvas');
    canvas.width = canvas.height = 1;
    const context = canvas.getContext('2d', { willReadFrequently: true })!;
    const rgba = (colour: string) => {
      context.clearRect(0, 0, 1, 1);
      context.fillStyle = colour;
      context.fillRect(0, 0, 1, 1);
      const [r, g, b, a] = context.getImageData(0, 0, 1, 1).data;
      return [r!, g!, b!, a! / 255] as const;
    };
    const layers: (readonly [number, number, number, number])[] = [];
    for (let node: Element | null = element; node; node = node.parentElement) {
      const style = getComputedStyle(node);
      const layer = rgba(style.backgroundColor);
      if (layer[3] > 0) layers.unshift(layer);
      if (layer[3] === 1 || style.backgroundImage !== 'none') break;
    }
    const over = (top: readonly [number, number, number, number], base: number[]) =>
      base.map((channel, i) => top[3] * top[i]! + (1 - top[3]) * channel);
    const luminance = (rgb: number[]) => {
      const [r, g, b] = rgb.map((c) => (c / 255 <= 0.04045 ? c / 255 / 12.92 : ((c / 255 + 0.055) / 1.055) ** 2.4));
      return 0.2126 * r! + 0.7152 * g! + 0.0722 * b!;
    };
    const text = rgba(getComputedStyle(element).color);
    return Math.min(
      ...[[255, 255, 255], [0, 0, 0]].map((backdrop) => {
        const back = layers.reduce((base, layer) => over(layer, base), backdrop);
        const [high, low] = [luminance(over(text, back)), luminance(back)].sort((a, b) => b - a);
        return (high! + 0.05) / (low! + 0.05);
      }),
    );
  });
}

const UNSEEN_BACKDROP = new Set(['bgGradient', 'bgImage']);

/** axe's colour-contrast findings for the texts; null when one of them left before the measure ended. */
async function measure(state: TextState): Promise<Shortfall[] | null> {
  // Measured in the page itself: axe's default run finishes in a blank page of the context, which
  // closes under the clock that the held notices move across the whole context.
  let builder = new AxeBuilder({ page }).withRules(['color-contrast']).setLegacyMode();
  for (const selector of state.texts) builder = builder.include(selector);
  // a text that left before the measure began is not there to include
  const result = await builder.analyze().catch((error: Error) => {
    if (/No elements found for include/.test(error.message)) return null;
    throw error;
  });
  if (!result) return null;
  const judged = [...result.passes, ...result.violations, ...result.incomplete].flatMap((rule) => rule.nodes);
  for (const selector of state.texts) {
    // every text was judged: a text that is not there any more makes the measure void
    const shown = await page.locator(selector).count();
    if (!shown) return null;
  }
  if (!judged.length) return null;
  const shortfalls: Shortfall[] = [];
  for (const node of [...result.violations, ...result.incomplete].flatMap((rule) => rule.nodes)) {
    const data = (node.any[0]?.data ?? {}) as { contrastRatio?: number; fgColor?: string; bgColor?: string; messageKey?: string };
    const target = node.target.join(' ');
    let ratio = data.contrastRatio ?? null;
    if (data.messageKey && UNSEEN_BACKDROP.has(data.messageKey)) {
      ratio = Math.round((await worstContrast(target)) * 100) / 100;
      if (ratio >= 4.5) continue;
    }
    shortfalls.push({
      state: state.name,
      target,
      text: node.html.replace(/<[^>]+>/g, '').slice(0, 40),
      ratio,
      fg: data.fgColor ?? '?',
      bg: data.bgColor ?? data.messageKey ?? '?',
    });
  }
  return shortfalls;
}

/**
 * Reaches and measures a notice that goes away by itself with the page's clock under the test's
 * hand: while the page gets there its time moves a millisecond a step, and while axe measures it
 * stands still but for the timers already due (axe's own and the page's promise hops), so the
 * notice's 1800 ms do not run out however long a loaded machine takes.
 */
async function checkHeld(state: TextState): Promise<Shortfall[] | null> {
  await pauseClockAhead(page, 500);
  let step = 1;
  // the ticking stops at the first failure, which is the one reported
  let failure: unknown = null;
  const ticking = (async () => {
    while (step >= 0) await page.clock.runFor(step);
  })().catch((error: unknown) => {
    failure = error;
  });
  let found: Shortfall[] | null;
  try {
    await state.reach(page);
    await settle(state.texts);
    step = 0;
    found = await measure(state);
  } finally {
    step = -1;
    await ticking;
  }
  if (failure) throw failure;
  await page.clock.resume();
  return found;
}

async function check(state: TextState): Promise<Shortfall[]> {
  let found: Shortfall[] | null;
  try {
    if (state.transient) found = await checkHeld(state);
    else {
      await state.reach(page);
      await settle(state.texts);
      found = await measure(state);
    }
  } catch (error) {
    throw new Error(`${state.name}: ${String(error)}`, { cause: error });
  }
  if (!found) throw new Error(`${state.name}: its texts were not there to measure (${state.texts.join(', ')})`);
  return found;
}

async function pickTheme(id: ThemeId) {
  await page.getByRole('button', { name: '外观' }).click();
  await page.locator(`.theme-card[data-theme-id="${id}"]`).click();
  await page.locator(`.theme-card[data-theme-id="${id}"].is-selected`).waitFor();
}

/** The states of the signed-in main window and its windows, in the order they are visited. */
const SIGNED_IN: TextState[] = [
  {
    name: '外观: a failed save',
    texts: ['.theme-picker-error[role="alert"]'],
    reach: async () => {
      await seed({ fail: { config_save: '保存配置失败: 磁盘已满' } });
      const other = (await page.getAttribute('html', 'data-theme')) === 'sunset' ? 'violet' : 'sunset';
      await page.locator(`.theme-card[data-theme-id="${other}"]`).click();
      await seed({ fail: { config_save: null } });
    },
  },
  {
    name: 'main: the notice of a failed "K歌"',
    texts: ['.notice-toast'],
    transient: true,
    reach: async () => {
      await seed({ fail: { song_load_for_singing: '伴奏文件不存在' } });
      await nav('works');
      await page.locator('.works-view tr.song-row .sing-btn').first().click();
    },
  },
  {
    name: '我要点歌: the cloud list fails to load',
    texts: ['.list-view-error[role="alert"]'],
    reach: async () => {
      await seed({ fail: { song_load_for_singing: null, listCloudTracks: '云端曲库暂不可用' } });
      await nav('recommend');
      await nav('request');
    },
  },
  {
    name: 'search: both searches fail',
    texts: ['.search-error[role="alert"]'],
    reach: async () => {
      await seed({ fail: { my_playlist_search: '本地歌单读取失败' } });
      const search = page.locator('[data-tour="topbar-search"] input');
      await search.fill('晚风');
      await search.press('Enter');
    },
  },
  {
    name: 'cloud preview: the preview fails',
    texts: ['.cloud-preview-line.is-error'],
    reach: async () => {
      await seed({ fail: { listCloudTracks: null, my_playlist_search: null, getCloudTrackDownloads: '试听地址已过期' } });
      await page.locator('[data-tour="topbar-search"] input').fill('');
      await page.locator('[data-tour="topbar-search"] input').press('Enter');
      await nav('recommend');
      await nav('request');
      await page.locator('tr[data-track-id] .cloud-preview-btn').first().click();
    },
  },
  {
    name: 'delete confirmation: no song to delete',
    texts: ['.delete-confirm-error[role="alert"]'],
    reach: async () => {
      await page.locator('.cloud-preview-close').click();
      await seed({ fail: { getCloudTrackDownloads: null } });
      await openWindow('delete-confirm');
      await page.locator('.page-dialog .confirm-delete-btn').click();
    },
  },
  {
    name: '积分: the logs fail to load',
    texts: ['.credit-error[role="alert"]'],
    reach: async () => {
      await seed({ fail: { listCreditLogs: '积分流水读取失败' } });
      await menu('积分规则');
      await page.locator('.credit-tabs').getByRole('tab', { name: '流水' }).click();
    },
  },
  {
    name: '积分: an empty clipboard',
    texts: ['.redeem-paste-error[role="alert"]'],
    reach: async () => {
      await seed({ fail: { listCreditLogs: null } });
      await page.evaluate(() => navigator.clipboard.writeText(''));
      await page.locator('.credit-tabs').getByRole('tab', { name: '兑换码' }).click();
      await page.getByRole('button', { name: '粘贴' }).click();
    },
  },
  {
    name: 'profile panel: a refused code',
    texts: ['.profile-panel-redeem-error[role="alert"]'],
    reach: async () => {
      await closeDialogs();
      await seed({ fail: { redeemCreditCode: '兑换码无效' } });
      await page.locator('.profile-trigger').click();
      await page.locator('#profile-redeem-code').fill('NOPE-1');
      await page.locator('.profile-panel-redeem-submit').click();
    },
  },
  {
    name: '账号设置: a refused password change',
    texts: ['.account-feedback.is-error[role="alert"]'],
    reach: async () => {
      await seed({ fail: { redeemCreditCode: null, changeMyPassword: '当前密码不正确' } });
      await page.getByRole('button', { name: '账号设置' }).click();
      await page.locator('#account-current-password').fill('old-password-1');
      await page.locator('#account-new-password').fill('new-password-1');
      await page.locator('#account-confirm-password').fill('new-password-1');
      await page.locator('.account-password-form .account-submit-btn').click();
    },
  },
  {
    name: '配置本地转换环境: the remote files are missing',
    texts: ['.runtime-logs-error[role="alert"]'],
    reach: async () => {
      await seed({ fail: { changeMyPassword: null } });
      await closeDialogs();
      await openWindow('runtime-download');
    },
  },
  {
    name: '运行日志: the logs cannot be read',
    texts: ['.runtime-logs-error[role="alert"]'],
    reach: async () => {
      await seed({ fail: { rvc_read_runtime_logs: '读取日志失败: 没有权限' } });
      await menu('运行日志');
    },
  },
  {
    name: '系统通知: the messages fail to load',
    texts: ['.message-error[role="alert"]'],
    reach: async () => {
      await seed({ fail: { rvc_read_runtime_logs: null, listMessages: '服务暂不可用' } });
      await menu('系统通知');
    },
  },
  {
    name: '选择界面风格: the configuration cannot be read',
    texts: ['.skin-picker-error[role="alert"]'],
    reach: async () => {
      await seed({ fail: { listMessages: null, config_get: '读取配置失败' } });
      await closeDialogs();
      await openWindow('skin-picker');
    },
  },
  {
    name: '歌单制作: the maker cannot load',
    texts: ['.maker-error[role="alert"]'],
    reach: async () => {
      await seed({ fail: { config_get: null, getPosterCapabilities: '歌单服务暂不可用', listPosterTasks: '歌单服务暂不可用' } });
      await closeDialogs();
      await nav('playlistMaker');
    },
  },
  {
    name: 'DAW 插件配置: the install is refused',
    texts: ['.notice-toast'],
    transient: true,
    reach: async () => {
      await seed({ fail: { getPosterCapabilities: null, listPosterTasks: null } });
      await menu('音频调试');
      await page.locator('.rack-dialog .settings-btn.is-primary').first().click();
    },
  },
  {
    name: '插件更新: no plug-in ships with the program',
    texts: ['.plugin-update-warning'],
    reach: async () => {
      await closeDialogs();
      await openWindow('plugin-update');
    },
  },
  {
    name: '重新演唱: no song is loaded',
    texts: ['.resing-confirm-error[role="alert"]'],
    reach: async () => {
      await closeDialogs();
      await openWindow('resing-confirm');
      await page.locator('.resing-confirm-window .is-primary').click();
    },
  },
  {
    name: 'stage: playing fails',
    texts: ['.karaoke-overlay [role="status"]'],
    transient: true,
    reach: async () => {
      await closeDialogs();
      await seed({ fail: { player_play: '音频设备不可用' } });
      await nav('works');
      await page.locator('.works-view tr.song-row .sing-btn').first().click();
      await page.locator('.karaoke-overlay .round-control').click();
    },
  },
  {
    name: '音色转换: the voice models fail to load',
    texts: ['.rvc-dialog-error[role="alert"]'],
    reach: async () => {
      await page.locator('.karaoke-overlay [aria-label="关闭"]').first().click();
      await seed({ fail: { player_play: null, listCloudVoiceModels: '音色列表读取失败' } });
      await nav('request');
      await page.locator('tr[data-track-id] .cloud-import-btn').first().click();
      await page.getByRole('button', { name: '刷新音色' }).click();
    },
  },
  {
    name: '音色转换: the cloud conversion fails',
    texts: ['tr.convert-failed .cloud-import-btn', '.cloud-rvc-floating-progress.failed .floating-progress-status'],
    reach: async () => {
      await closeDialogs();
      await seed({ fail: { listCloudVoiceModels: null, createGeneration: '云端转换服务繁忙' } });
      await page.locator('tr[data-track-id] .cloud-import-btn').first().click();
      await page.getByText('预计消耗', { exact: false }).first().waitFor();
      await page.getByRole('button', { name: '一键转换' }).click();
      await page.locator('tr.convert-failed').waitFor();
      await closeDialogs();
    },
  },
  {
    name: '音色转换: not enough credits',
    texts: ['.credit-quote.blocked'],
    reach: async () => {
      await seed({ fail: { createGeneration: null }, balance: 0 });
      await page.locator('tr[data-track-id] .cloud-import-btn').first().click();
    },
  },
];

describe('error, warning and notice texts reach 4.5:1', () => {
  it.each(THEMES.map((theme) => [theme.name, theme.id] as const))('in %s', async (_name, id) => {
    const shortfalls: Shortfall[] = [];
    await page.goto(`${dist.url}/index.html`);
    await page.locator('.app-frame').waitFor();
    await pickTheme(id);
    for (const state of SIGNED_IN) shortfalls.push(...(await check(state)));

    // signed out: the login view's error and its notice
    await closeDialogs();
    await menu('退出登录');
    await page.locator('.login-form').waitFor();
    expect(await page.getAttribute('html', 'data-theme')).toBe(id === 'moravel' ? null : id);
    await routeLogin(page, 200, { code: 40101, message: '账号或密码错误', data: null });
    shortfalls.push(
      ...(await check({
        name: 'login: a refused sign-in',
        texts: ['.login-error[role="alert"]'],
        reach: () => signInThroughLoginView(page, '13800000000', 'wrong-password'),
      })),
      ...(await check({
        name: 'login: forgotten password',
        texts: ['.login-info'],
        reach: () => page.getByRole('button', { name: '忘记密码' }).click(),
      })),
    );
    expect(shortfalls).toEqual([]);
  }, 300_000);
});
