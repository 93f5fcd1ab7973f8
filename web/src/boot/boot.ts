// The boot sequence of every page: guard and listeners, progress reports, the
// appearance step, and for the main window the hand-over to the native
// start-up no earlier than the minimum boot time.

import { afterFirstPaint, completeStartup, installShortcutGuard, invokeCommand, showCurrentWindow } from '../bridge/bridge';
import { onSkinChanged, onThemeChanged, reportStartupProgress } from '../bridge/events';
import { applySkin, applyTheme, isLegacySkin } from '../theme/apply';
import type { AppConfig } from '../types';
import { installSessionSync } from '../session/session';
import { installAlertReveal } from '../ui/revealAlerts';
import { installCloudErrorListener } from './cloudErrorListener';

export const MIN_BOOT_MS = 1200;

const sleep = (ms: number) => new Promise<void>((resolve) => setTimeout(resolve, ms));

/** Applies the stored theme and skin; replaces a legacy skin in the configuration. */
export async function appearanceStep(): Promise<void> {
  try {
    await reportStartupProgress(22, '正在加载本地配置…');
    const config = await invokeCommand<AppConfig>('config_get');
    await reportStartupProgress(42, '正在应用外观主题…');
    applyTheme(config.theme_id);
    applySkin();
    if (isLegacySkin(config.ui_skin)) {
      try {
        await invokeCommand('config_save', { config: { ...config, ui_skin: 'player', cache_path: config.cache_path ?? '' } });
      } catch (error) {
        console.warn('迁移旧皮肤配置失败', error);
      }
    }
  } catch (error) {
    console.error('启动时应用外观失败', error);
  }
  void onThemeChanged((themeId) => applyTheme(themeId));
  void onSkinChanged(() => applySkin());
}

/** Steps 1 to 4 of every page; resolves with the boot's start time. */
export function startBoot(now: () => number = () => performance.now()): number {
  installShortcutGuard();
  installCloudErrorListener();
  installSessionSync();
  installAlertReveal();
  const startedAt = now();
  void reportStartupProgress(8, '正在初始化…');
  void appearanceStep();
  return startedAt;
}

/** A sub-window shows itself once its view has drawn. */
export async function finishSubWindowBoot(): Promise<void> {
  await afterFirstPaint();
  await showCurrentWindow();
}

/** The main window: first paint, then the rest of the minimum boot time, then the hand-over. */
export async function finishMainBoot(startedAt: number, now: () => number = () => performance.now()): Promise<void> {
  await afterFirstPaint();
  await reportStartupProgress(68, '正在准备主界面…');
  const remaining = Math.max(0, MIN_BOOT_MS - (now() - startedAt));
  if (remaining > 0) {
    await reportStartupProgress(82, '正在连接服务…');
    await sleep(remaining);
  }
  await reportStartupProgress(96, '即将进入…');
  await completeStartup();
}
