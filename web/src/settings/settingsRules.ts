// The settings window's pure rules: size texts, the cache line and the local
// runtime's state word.

import type { CacheInfo } from '../types';

const KB = 1024;
const MB = KB * 1024;
const GB = MB * 1024;

/** A byte count as the interface shows it: "0 B", "512 B", "1.5 KB", "12.0 MB", "1.25 GB". */
export function sizeText(bytes: number): string {
  if (!Number.isFinite(bytes) || bytes <= 0) return '0 B';
  if (bytes < KB) return `${bytes} B`;
  if (bytes < MB) return `${(bytes / KB).toFixed(1)} KB`;
  if (bytes < GB) return `${(bytes / MB).toFixed(1)} MB`;
  return `${(bytes / GB).toFixed(2)} GB`;
}

/** The description under "下载缓存目录": the size in use and the cache's sub-folders. */
export function cacheDescription(info: CacheInfo | null): string {
  let text = `缓存云端临时音频文件 (当前占用 ${sizeText(info?.sizeBytes ?? 0)}`;
  const subdirs = info?.subdirs ?? [];
  if (subdirs.length > 0) text += ` · ${subdirs.join(' / ')}`;
  return `${text})`;
}

/** The local conversion runtime's state word. */
export function runtimeStateText(localRuntimeReady: boolean, runtimeAssetsPresent: boolean): string {
  if (localRuntimeReady) return '已配置';
  return runtimeAssetsPresent ? '未就绪' : '未配置';
}

/** "卸载环境" is offered when something is installed and no uninstall runs. */
export function canUninstallRuntime(localRuntimeReady: boolean, runtimeAssetsPresent: boolean, busy: boolean): boolean {
  return !busy && (localRuntimeReady || runtimeAssetsPresent);
}

export const CLEAR_CACHE_QUESTION = '清理后云端临时音频需重新下载，确定清理下载缓存？';
export const UNINSTALL_RUNTIME_QUESTION =
  '将删除本机本地转换环境（Python 运行时、依赖包、公共模型与本机音色权重），释放磁盘空间。卸载后本机转换不可用，可随时重新配置。确定卸载？';
