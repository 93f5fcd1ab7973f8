// The rack plug-ins as the rack and plug-in update dialogs show them: the
// status record of the native rack commands and the labels made from it.

export interface VocalRackTrackStatus {
  track: string;
  displayName: string;
  bundleName: string;
  installed: boolean;
  installPath: string | null;
  bundledVersion: string | null;
  userInstalled: boolean;
  userInstalledVersion: string | null;
  systemInstalled: boolean;
  systemInstalledVersion: string | null;
  needsUpdate: boolean;
  connected: boolean;
  producerAlive: boolean;
  playing: boolean;
  sampleRate: number;
  channels: number;
}

export interface VocalRackStatus {
  installed: boolean;
  allInstalled: boolean;
  installPath: string | null;
  bundledPluginPresent: boolean;
  bundledPluginPath: string | null;
  updateRequired: boolean;
  connected: boolean;
  producerAlive: boolean;
  playing: boolean;
  sampleRate: number;
  channels: number;
  message: string;
  tracks: VocalRackTrackStatus[];
}

/** "安装状态" of the rack dialog; "—" without a status. */
export function rackInstallState(status: VocalRackStatus | null): string {
  if (!status) return '—';
  if (status.updateRequired) return '需要更新';
  if (status.allInstalled) return '两路齐全';
  if (status.installed) return '部分安装';
  return status.bundledPluginPresent ? '未安装' : '未安装（无打包插件）';
}

/** What a rack test tone tells: the plug-in of its track heard it, or no DAW holds that plug-in. */
export function testToneNotice(track: 'vocal' | 'accompaniment', status: VocalRackStatus | null): string {
  const plugin = status?.tracks.find((item) => item.track === track);
  const name = plugin?.displayName || (track === 'vocal' ? 'Moravel人声' : 'Moravel伴奏');
  if (plugin?.connected) return `测试音已发到「${name}」，DAW 中应能听到。`;
  return `测试音已发出，但「${name}」未连接，DAW 中听不到：请先在 DAW 中加载「${name}」插件，再试一次。`;
}

export const connectionLabel = (connected: boolean | undefined) => (connected ? '已连接' : '未连接');

/** The version the rack dialog's table shows: the user copy's, the system copy's, the program's, else "—". */
export function rackTrackVersion(track: VocalRackTrackStatus): string {
  return track.userInstalledVersion || track.systemInstalledVersion || track.bundledVersion || '—';
}

export function rackInstallButtonLabel(status: VocalRackStatus | null): string {
  if (status?.updateRequired) return '一键更新插件';
  return status?.installed ? '重新安装插件' : '一键安装插件';
}

/** The label of one copy of a plug-in. */
export function pluginVersionLabel(installed: boolean, version: string | null | undefined): string {
  if (!installed) return '未安装';
  return version ? `v${version}` : '无法识别';
}

/** The program's plug-in versions: distinct, in order of first appearance. */
export function programVersionText(tracks: readonly VocalRackTrackStatus[]): string {
  const versions = [...new Set(tracks.map((track) => track.bundledVersion).filter((v): v is string => Boolean(v)))];
  return versions.length === 0 ? '未知' : versions.join(' / ');
}

export const pluginsCurrent = (status: VocalRackStatus | null) =>
  Boolean(status?.allInstalled && !status.updateRequired);

export function pluginTrackState(track: VocalRackTrackStatus): { text: string; className: string } {
  if (track.needsUpdate) return { text: '需更新', className: 'needs-update' };
  return { text: track.installed ? '已是最新' : '未安装', className: 'current' };
}

export function pluginUpdateSummary(status: VocalRackStatus | null, checking: boolean): string {
  if (checking && !status) return '正在检查插件版本';
  return pluginsCurrent(status) ? '插件已是最新版本' : '插件需要安装或更新';
}

export function pluginUpdateButtonLabel(status: VocalRackStatus | null, installing: boolean): string {
  if (pluginsCurrent(status)) return '完成';
  if (installing) return '更新中';
  return status?.installed ? '一键更新插件' : '一键安装插件';
}

/**
 * The warning before an update. On Linux a host keeps a loaded plug-in library in memory: it
 * uses the new one only after it rescans its plug-ins or restarts.
 */
export const PLUGIN_HOST_WARNING =
  '更新前请完全退出 REAPER、Bitwig Studio、Ardour 等音频宿主；更新后宿主需重新扫描插件或重启，才会载入新版插件（已载入的旧插件在此之前仍在使用）。';
export const PLUGIN_MISSING_WARNING = '当前安装包不含插件文件，请重新安装最新版Moravel。';
