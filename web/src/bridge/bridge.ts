// The interface's bridge to the native side: commands, windows by label,
// start-up hand-over, dialogs and notifications. Inside the shell every call
// goes to the shell; in browser preview mode each operation takes its browser
// branch and commands are answered by the in-page backend that the page hands
// over at start-up (`setPreviewBackend`).

import { EVENTS, emitEvent, listenEvent, payloadField } from './events';
import { writeHandoff } from './handoff';
import { decodeDataUrl, sniffImageType, toBase64, withImageExtension } from './imageData';
import { hasShell, SHELL_DRAG_REGION, shellHost, type ShellHost, type Unlisten, type WindowCreateOptions } from './shell';
import { installGuard } from './shortcutGuard';
import { focusKey, STORAGE_KEYS, storageGet, storageSet } from './storageKeys';
import { isSubWindowLabel, WINDOW_TABLE, type SubWindowLabel } from './windows';

export function isDesktop(): boolean {
  return hasShell();
}

/** Answers the commands of a page that runs without the shell. */
export type CommandBackend = (command: string, args: Record<string, unknown>) => Promise<unknown>;

let previewBackend: CommandBackend | null = null;

/** Browser preview mode: the page's start-up hands over the backend that answers every command. */
export function setPreviewBackend(backend: CommandBackend | null): void {
  previewBackend = backend;
}

/** Calls a native command; rejects with the command's bare message text. */
export function invokeCommand<T = unknown>(command: string, args: Record<string, unknown> = {}): Promise<T> {
  const shell = shellHost();
  if (shell) return shell.invoke(command, args) as Promise<T>;
  if (!previewBackend) return Promise.reject(new Error(`浏览器预览模式尚未装入命令后端: ${command}`));
  return previewBackend(command, args) as Promise<T>;
}

export function currentWindowLabel(): string {
  const shell = shellHost();
  if (!shell) return 'main';
  try {
    return shell.label() || 'main';
  } catch {
    return 'main';
  }
}

export function isKaraokeWindow(): boolean {
  return currentWindowLabel() === 'karaoke';
}

/** Options of a new sub-window, from its row of the window table. */
/**
 * The page's panel colour as "#rrggbb" (the ground of the placeholder that a window shows while it
 * prepares, when that takes a while), or undefined where it cannot be read.
 */
function panelColour(): string | undefined {
  try {
    const context = document.createElement('canvas').getContext('2d');
    const colour = getComputedStyle(document.documentElement).getPropertyValue('--panel').trim();
    if (!context || !colour) return undefined;
    context.fillStyle = colour;
    context.fillRect(0, 0, 1, 1);
    const [r, g, b] = context.getImageData(0, 0, 1, 1).data;
    return `#${[r, g, b].map((v) => v.toString(16).padStart(2, '0')).join('')}`;
  } catch {
    return undefined;
  }
}

export function windowCreateOptions(label: SubWindowLabel): WindowCreateOptions {
  const row = WINDOW_TABLE[label];
  const options: WindowCreateOptions = {
    title: row.title,
    width: row.width,
    height: row.height,
    center: true,
    resizable: false,
    maximizable: false,
    decorations: false,
    alwaysOnTop: false,
    visible: false,
    focus: false,
    url: 'index.html',
    background: panelColour(),
  };
  if (row.sizing === 'fixed') {
    options.minWidth = options.maxWidth = row.width;
    options.minHeight = options.maxHeight = row.height;
  }
  return options;
}

/** Opens a sub-window, or re-shows and focuses the one that exists. */
export async function openWindow(label: string): Promise<void> {
  const shell = shellHost();
  if (!shell) {
    console.warn(`独立窗口 ${label} 仅在桌面端可用`);
    return;
  }
  if (!isSubWindowLabel(label)) {
    console.error(`未知窗口 label: ${label}`);
    return;
  }
  let exists = false;
  try {
    exists = (await shell.call('window.exists', { label })) === true;
  } catch {
    exists = false;
  }
  if (exists) {
    try {
      await shell.call('window.show', { label });
      await shell.call('window.unminimize', { label });
      await shell.call('window.focus', { label });
    } catch (error) {
      console.error(`聚焦窗口 ${label} 失败`, error);
    }
    return;
  }
  storageSet(focusKey(label), '1');
  try {
    await shell.call('window.create', { label, options: windowCreateOptions(label) });
  } catch (error) {
    console.error(`创建窗口 ${label} 失败`, error);
  }
}

/**
 * Resolves once the page has drawn: after two animation frames or 80 ms,
 * whichever comes first. Hidden WebKitGTK windows get no animation frames, so
 * the timer is what shows a sub-window there.
 */
export function afterFirstPaint(timeoutMs = 80): Promise<void> {
  return new Promise((resolve) => {
    let done = false;
    const finish = () => {
      if (done) return;
      done = true;
      resolve();
    };
    const timer = setTimeout(finish, timeoutMs);
    if (typeof requestAnimationFrame === 'function') {
      requestAnimationFrame(() =>
        requestAnimationFrame(() => {
          clearTimeout(timer);
          finish();
        }),
      );
    }
  });
}

export async function showCurrentWindow(): Promise<void> {
  const shell = shellHost();
  if (!shell) return;
  const label = currentWindowLabel();
  if (label === 'main' || label === 'splashscreen') return;
  try {
    await shell.call('window.show', { label });
    if (storageGet(focusKey(label)) !== '0') await shell.call('window.focus', { label });
  } catch (error) {
    console.error(`显示当前窗口 ${label} 失败`, error);
  }
}

export async function closeWindow(label: string): Promise<void> {
  const shell = shellHost();
  if (!shell) return;
  const current = currentWindowLabel() === label;
  try {
    if (current || (await shell.call('window.exists', { label })) === true) {
      await shell.call('window.close', { label });
    }
  } catch (error) {
    console.error(current ? `关闭当前窗口 ${label} 失败` : `关闭窗口 ${label} 失败`, error);
  }
}

export async function closeCurrentWindow(): Promise<void> {
  const shell = shellHost();
  if (!shell) return;
  try {
    await shell.call('window.close', { label: currentWindowLabel() });
  } catch (error) {
    console.error('关闭当前窗口失败', error);
  }
}

export async function minimizeCurrentWindow(): Promise<void> {
  const shell = shellHost();
  if (!shell) return;
  try {
    await shell.call('window.minimize', { label: currentWindowLabel() });
  } catch (error) {
    console.error('最小化当前窗口失败', error);
  }
}

/** The size a sized-to-content window is locked to: whole pixels, at least 200 × 160. */
export function lockedWindowSize(width: number, height: number): { width: number; height: number } {
  const round = (value: number, floor: number) => Math.max(floor, Number.isFinite(value) ? Math.round(value) : floor);
  return { width: round(width, 200), height: round(height, 160) };
}

/** Locks the current window to a new size and centres it; the limits widen before the size changes. */
export async function resizeCurrentWindow(width: number, height: number): Promise<void> {
  const shell = shellHost();
  if (!shell) return;
  const label = currentWindowLabel();
  const size = lockedWindowSize(width, height);
  const tag = `[resize ${label}] `;
  const dims = `${size.width}x${size.height}`;
  try {
    await shell.call('window.setMaxSize', { label, size });
  } catch (error) {
    console.error(`${tag}setMaxSize(${dims}) 失败`, error);
    try {
      await shell.call('window.setMaxSize', { label, size: null });
    } catch (inner) {
      console.error(`${tag}setMaxSize(null) 失败`, inner);
    }
  }
  try {
    await shell.call('window.setMinSize', { label, size: null });
  } catch (error) {
    console.error(`${tag}setMinSize(null) 失败`, error);
  }
  try {
    await shell.call('window.setSize', { label, size });
  } catch (error) {
    console.error(`${tag}setSize(${dims}) 失败`, error);
    return;
  }
  try {
    await shell.call('window.setMinSize', { label, size });
  } catch (error) {
    console.warn(`${tag}setMinSize 回锁失败（可忽略）`, error);
  }
  try {
    await shell.call('window.center', { label });
  } catch (error) {
    console.warn(`${tag}center 失败（可忽略）`, error);
  }
}

const NO_DRAG_CONTROLS = 'button, input, select, textarea, a, label';

/**
 * Whether a pointer-down on this target starts a window drag. Inside the shell's own drag
 * regions the shell starts the drag itself, so the page does not start a second one.
 */
export function dragAllowed(target: Element | null, button: number): boolean {
  if (button !== 0 || !target) return false;
  if (target.closest(NO_DRAG_CONTROLS)) return false;
  if (target.closest(`[${SHELL_DRAG_REGION}]`)) return false;
  if (target.closest('[data-window-drag]')) return true;
  return !target.closest('[data-no-drag]');
}

export function startWindowDrag(target: EventTarget | null, button: number): void {
  const shell = shellHost();
  if (!shell) return;
  const element = target instanceof Element ? target : null;
  if (!dragAllowed(element, button)) return;
  shell.call('window.startDragging', { label: currentWindowLabel() }).catch((error) => {
    console.error('拖动窗口失败', error);
  });
}

/** Shows and focuses the main window and closes the splash; on failure the page shows itself. */
export async function completeStartup(): Promise<void> {
  const shell = shellHost();
  if (!shell) return;
  try {
    await shell.invoke('startup_complete', {});
  } catch (error) {
    console.error('启动窗口切换失败', error);
    try {
      await shell.call('window.show', { label: currentWindowLabel() });
    } catch (inner) {
      console.error('启动失败后显示主窗口失败', inner);
    }
  }
}

export async function quitApplication(): Promise<void> {
  const shell = shellHost();
  if (!shell) {
    window.close();
    return;
  }
  try {
    await shell.invoke('shutdown_app', {});
  } catch (error) {
    console.error('应用退出清理失败', error);
  }
  await closeCurrentWindow();
}

export async function restartApplication(): Promise<void> {
  const shell = shellHost();
  if (!shell) return;
  await shell.call('process.restart', {});
}

/** The program version as the shell reports it; empty outside the shell or on failure. */
export async function appVersion(): Promise<string> {
  const shell = shellHost();
  if (!shell) return '';
  try {
    const version = await shell.call('app.version', {});
    return typeof version === 'string' ? version : '';
  } catch {
    return '';
  }
}

export async function readClipboardText(): Promise<string> {
  if (isDesktop()) return invokeCommand<string>('clipboard_read_text');
  if (!navigator.clipboard || typeof navigator.clipboard.readText !== 'function') {
    throw '当前环境不支持读取剪贴板';
  }
  return navigator.clipboard.readText();
}

export const PREVIEW_LIBRARY_FOLDER = 'D:\\我的音乐\\我的歌单';

export async function chooseLibraryFolder(): Promise<string | null> {
  const shell = shellHost();
  if (!shell) return PREVIEW_LIBRARY_FOLDER;
  const chosen = await shell.call('dialog.open', { directory: true, multiple: false, title: '选择曲库目录' });
  return typeof chosen === 'string' && chosen ? chosen : null;
}

export const PREVIEW_CACHE_FOLDER = 'D:\\Moravel\\下载缓存';

/** The native folder dialog for the download cache (its own title); null when cancelled. */
export async function chooseCacheFolder(): Promise<string | null> {
  const shell = shellHost();
  if (!shell) return PREVIEW_CACHE_FOLDER;
  const chosen = await shell.call('dialog.open', { directory: true, multiple: false, title: '选择下载缓存目录' });
  return typeof chosen === 'string' && chosen ? chosen : null;
}

export interface ChosenImage {
  path: string;
  fileName: string;
  previewUrl: string;
  /** The file's size in bytes as the native side reads it. */
  sizeBytes: number;
}

/** The last segment of a path, either separator. */
export function lastPathSegment(path: string): string {
  const parts = path.split(/[\\/]/);
  return parts[parts.length - 1] ?? '';
}

export async function chooseAvatarImage(): Promise<ChosenImage | null> {
  const shell = shellHost();
  if (!shell) return null;
  const chosen = await shell.call('dialog.open', {
    directory: false,
    multiple: false,
    title: '选择头像',
    filters: [{ name: '图片', extensions: ['png', 'jpg', 'jpeg', 'webp'] }],
  });
  if (typeof chosen !== 'string' || !chosen) return null;
  const previewUrl = (await shell.invoke('read_local_image_preview', { path: chosen })) as string;
  const sizeBytes = (await shell.invoke('read_local_image_size', { path: chosen })) as number;
  return { path: chosen, fileName: lastPathSegment(chosen) || '头像', previewUrl, sizeBytes };
}

function withPng(name: string): string {
  return /\.png$/i.test(name) ? name : `${name}.png`;
}

/** The browser download of bytes under a name; the object URL is released after a second. */
function downloadInBrowser(blob: Blob, name: string): void {
  const objectUrl = URL.createObjectURL(blob);
  const link = document.createElement('a');
  link.href = objectUrl;
  link.download = name;
  document.body.appendChild(link);
  link.click();
  link.remove();
  setTimeout(() => URL.revokeObjectURL(objectUrl), 1000);
}

/**
 * Saves a poster. Inside the shell an HTTPS address is downloaded natively to
 * the chosen path; an image given inline as a `data:` URL is written natively
 * from its bytes, under the extension of its real type. Outside the shell the
 * browser downloads it. Null when the dialog was cancelled.
 */
export async function savePosterImage(url: string, fileName: string): Promise<string | null> {
  const shell = shellHost();
  const inline = decodeDataUrl(url);
  if (shell) {
    const type = inline ? sniffImageType(inline) : null;
    if (inline && !type) throw new Error('图片格式无法识别，无法保存');
    const name = type ? withImageExtension(fileName, type) : withPng(fileName);
    const chosen = await shell.call('dialog.save', {
      title: '保存歌单图片',
      defaultPath: name,
      filters: [type ? { name: `${type.label} 图片`, extensions: [type.extension] } : { name: 'PNG 图片', extensions: ['png'] }],
    });
    if (typeof chosen !== 'string' || !chosen.trim()) return null;
    if (inline) return (await shell.invoke('save_image_data', { path: chosen, data: toBase64(inline) })) as string;
    return (await shell.invoke('download_remote_image', { url, path: chosen })) as string;
  }
  const response = await fetch(url);
  if (!response.ok) throw new Error(`图片下载失败：${response.status}`);
  const bytes = new Uint8Array(await response.arrayBuffer());
  const type = sniffImageType(bytes);
  const name = type ? withImageExtension(fileName, type) : withPng(fileName);
  downloadInBrowser(new Blob([bytes], { type: type?.mime ?? (response.headers.get('Content-Type') || '') }), name);
  return name;
}

export async function openPosterPreview(preview: { url: string; title: string }): Promise<boolean> {
  if (!preview.url || !isDesktop()) return false;
  storageSet(STORAGE_KEYS.playlistPreview, JSON.stringify(preview));
  await openWindow('playlist-preview');
  await emitEvent(EVENTS.playlistPreviewOpen, preview);
  return true;
}

export async function openPosterHistory(payload?: unknown): Promise<boolean> {
  if (!isDesktop()) return false;
  // a window that is only being created misses the event: it reads the hand-off when it mounts
  writeHandoff('playlist-history', payload ?? {});
  await openWindow('playlist-history');
  await emitEvent(EVENTS.playlistHistoryOpen, payload ?? {});
  return true;
}

// ---- system notifications ----

let notificationPermission: Promise<boolean> | null = null;

async function notificationApi() {
  return import('./notificationApi');
}

function permissionGranted(shell: ShellHost): Promise<boolean> {
  if (!notificationPermission) {
    notificationPermission = (async () => {
      try {
        const api = await notificationApi();
        if (await api.isPermissionGranted(shell)) return true;
        return (await api.requestPermission(shell)) === 'granted';
      } catch {
        return true;
      }
    })();
  }
  return notificationPermission;
}

/** Test hook: forget the remembered permission. */
export function resetNotificationPermission(): void {
  notificationPermission = null;
}

export interface SystemNotification {
  title: string;
  body: string;
  notificationId: string;
  kind: string;
  action: string;
  sound?: boolean;
}

export async function sendSystemNotification(notification: SystemNotification): Promise<boolean> {
  const shell = shellHost();
  if (!shell) return false;
  if (!(await permissionGranted(shell))) return false;
  const sound = notification.sound === true;
  const request = {
    title: notification.title,
    body: notification.body,
    notificationId: notification.notificationId,
    kind: notification.kind,
    action: notification.action,
    sound,
  };
  try {
    await shell.invoke('system_toast_show', { request });
    return true;
  } catch {
    if (!sound) return false;
    try {
      const api = await notificationApi();
      await api.sendNotification(shell, { title: notification.title, body: notification.body });
      return true;
    } catch {
      return false;
    }
  }
}

export interface ToastActivation {
  notificationId: string;
  kind: string;
  action: string;
}

export function onSystemToastActivated(handler: (activation: ToastActivation) => void): Promise<Unlisten> {
  return listenEvent(EVENTS.systemToastActivated, (payload) => {
    const activation = {
      notificationId: payloadField(payload, 'notificationId'),
      kind: payloadField(payload, 'kind'),
      action: payloadField(payload, 'action'),
    };
    if (activation.notificationId) handler(activation);
  });
}

/** Installs the shortcut guard inside the shell, once per document. */
export function installShortcutGuard(): void {
  if (!isDesktop()) return;
  installGuard(window, 'app');
}
