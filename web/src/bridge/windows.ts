// The sub-windows of the player, opened by label. The label is also the key of
// the window router.

export type WindowSizing = 'fixed' | 'content';

export interface WindowDef {
  title: string;
  width: number;
  height: number;
  sizing: WindowSizing;
}

export const WINDOW_TABLE = {
  karaoke: { title: 'Moravel · 演唱', width: 960, height: 720, sizing: 'fixed' },
  theme: { title: '外观', width: 460, height: 640, sizing: 'fixed' },
  'skin-picker': { title: '选择界面风格', width: 560, height: 480, sizing: 'fixed' },
  settings: { title: '设置', width: 520, height: 660, sizing: 'fixed' },
  audio: { title: 'DAW 插件配置', width: 460, height: 520, sizing: 'fixed' },
  convert: { title: '音色转换', width: 540, height: 360, sizing: 'content' },
  credit: { title: '积分', width: 560, height: 640, sizing: 'fixed' },
  account: { title: '账号设置', width: 500, height: 700, sizing: 'fixed' },
  about: { title: '关于', width: 360, height: 200, sizing: 'fixed' },
  'runtime-logs': { title: '运行日志', width: 720, height: 560, sizing: 'fixed' },
  'runtime-download': { title: '配置本地转换环境', width: 560, height: 520, sizing: 'fixed' },
  message: { title: '系统通知', width: 460, height: 620, sizing: 'fixed' },
  update: { title: '软件更新', width: 480, height: 420, sizing: 'fixed' },
  'plugin-update': { title: '插件更新', width: 600, height: 500, sizing: 'fixed' },
  'delete-confirm': { title: '删除本地歌曲', width: 400, height: 220, sizing: 'fixed' },
  'resing-confirm': { title: '重新演唱', width: 360, height: 200, sizing: 'fixed' },
  'playlist-preview': { title: '歌单海报预览', width: 480, height: 526, sizing: 'content' },
  'playlist-history': { title: '历史歌单', width: 440, height: 560, sizing: 'fixed' },
} as const satisfies Record<string, WindowDef>;

export type SubWindowLabel = keyof typeof WINDOW_TABLE;

export function isSubWindowLabel(label: string): label is SubWindowLabel {
  return Object.prototype.hasOwnProperty.call(WINDOW_TABLE, label);
}

/** Labels that load "index.html" and still show the boot screen. */
export const BOOT_SCREEN_LABELS = ['main', 'splashscreen'] as const;
