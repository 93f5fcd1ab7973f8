// The poster maker's pure rules: tasks, labels, progress texts, the style
// panel's placement, the preview window's size and the saved file's name.

import type { PosterCapabilities, PosterTask } from '../cloud/types';
import { songsInPrompt } from './songList';

export const POLL_INTERVAL_MS = 1800;
export const ELAPSED_TICK_MS = 1000;
export const DEFAULT_COST = 16;
export const AVATAR_MAX_BYTES = 10 * 1024 * 1024;
export const AVATAR_TYPES = ['image/png', 'image/jpeg', 'image/webp'];

export interface Channel {
  id: number | string;
  name: string;
  isDefault: boolean;
}

export const FALLBACK_CHANNEL: Channel = { id: 0, name: '默认渠道', isDefault: true };

export function channelsOf(capabilities: PosterCapabilities | null): Channel[] {
  const list = capabilities?.imageChannels;
  return Array.isArray(list) && list.length > 0 ? list : [FALLBACK_CHANNEL];
}

/** The selected channel id, or the default channel's (else the first's) when it names none of them. */
export function settleChannel(selected: string, channels: Channel[]): string {
  if (channels.some((channel) => String(channel.id) === selected)) return selected;
  const fallback = channels.find((channel) => channel.isDefault) ?? channels[0];
  return fallback ? String(fallback.id) : '';
}

export function costOf(capabilities: PosterCapabilities | null): number {
  const cost = capabilities?.creditCost;
  return typeof cost === 'number' && Number.isFinite(cost) ? cost : DEFAULT_COST;
}

export function clampProgress(progress: unknown): number {
  const value = typeof progress === 'number' && Number.isFinite(progress) ? progress : 0;
  return Math.min(100, Math.max(0, value));
}

export function isActiveStatus(status: string | undefined): boolean {
  return status === 'pending' || status === 'running';
}

/** The task first, then the list without its id; newest first, stable among equal dates. */
export function mergeTask(list: PosterTask[], task: PosterTask): PosterTask[] {
  const merged = [task, ...list.filter((entry) => entry.id !== task.id)];
  const time = (entry: PosterTask) => {
    const parsed = Date.parse(entry.created_at);
    return Number.isNaN(parsed) ? -Infinity : parsed;
  };
  return merged
    .map((entry, index) => ({ entry, index, time: time(entry) }))
    .sort((a, b) => (b.time === a.time ? a.index - b.index : b.time > a.time ? 1 : -1))
    .map((item) => item.entry);
}

const DATE_LABEL = new Intl.DateTimeFormat('zh-CN', {
  month: '2-digit',
  day: '2-digit',
  hour: '2-digit',
  minute: '2-digit',
  hour12: false,
});

export function dateLabel(task: Pick<PosterTask, 'created_at'> | null | undefined): string {
  const parsed = Date.parse(task?.created_at ?? '');
  if (Number.isNaN(parsed)) return '歌单图片';
  return DATE_LABEL.format(new Date(parsed));
}

export function statusLabel(task: Pick<PosterTask, 'status' | 'progress'>): string {
  const progress = clampProgress(task.progress);
  switch (task.status) {
    case 'succeeded':
      return '已完成';
    case 'failed':
      return '失败';
    case 'cancelled':
      return '已取消';
    case 'pending':
      return '排队中';
    case 'running':
      return `生成中 ${progress}%`;
    default:
      return `${progress}%`;
  }
}

/** Titles in a task's stored prompt (0 when it holds no fixed list). */
export function taskSongCount(task: Pick<PosterTask, 'request'>): number {
  return songsInPrompt(task.request?.prompt).length;
}

export function elapsedText(seconds: number): string {
  const whole = Math.max(0, Math.floor(seconds));
  if (whole < 60) return `${whole}s`;
  return `${Math.floor(whole / 60)}:${String(whole % 60).padStart(2, '0')}`;
}

export interface BusyState {
  submitting: boolean;
  task: Pick<PosterTask, 'status' | 'progress' | 'message'> | null;
  elapsed: number;
}

function progressOf(state: BusyState): number {
  return clampProgress(state.task?.progress);
}

export function isIndeterminate(state: BusyState): boolean {
  return progressOf(state) < 3;
}

export function generateButtonText(state: BusyState, busy: boolean): string {
  if (!busy) return '生成歌单';
  if (state.submitting && !state.task) return '提交中…';
  if (state.task?.status === 'pending') return `排队中 · ${elapsedText(state.elapsed)}`;
  if (progressOf(state) >= 3) return `生成中 ${progressOf(state)}%`;
  return `生成中 · ${elapsedText(state.elapsed)}`;
}

export function overlayTitle(state: BusyState): string {
  if (state.submitting && !state.task) return '正在提交';
  if (state.task?.status === 'pending') return '排队中';
  return '正在生成';
}

export function overlayMessage(state: BusyState): string {
  const own = (state.task?.message ?? '').trim();
  if (own) return own;
  if (state.submitting && !state.task) return '正在提交生成请求';
  if (state.task?.status === 'pending') return '任务已入队，请稍候';
  if (state.elapsed >= 45) return '生成时间较长，请再等一会';
  return '请稍候';
}

export function overlayCaption(state: BusyState): string {
  if (isIndeterminate(state)) return `已等待 ${elapsedText(state.elapsed)}`;
  return `${progressOf(state)}% · ${elapsedText(state.elapsed)}`;
}

/** Width of the overlay bar in percent, or null while indeterminate. */
export function overlayBarWidth(state: BusyState): number | null {
  return isIndeterminate(state) ? null : Math.max(progressOf(state), 8);
}

export function sizeHint(size: string): string {
  if (size === '1024x1536') return '竖图';
  if (size === '1536x1024') return '横图';
  return '方图';
}

// ---- style panel placement ----

export interface TriggerBox {
  top: number;
  bottom: number;
  left: number;
}

export interface PanelPlacement {
  side: 'below' | 'above';
  left: number;
  width: number;
  height: number;
  /** Distance from the window's top to the panel's top (below). */
  top?: number;
  /** Distance from the window's bottom to the panel's bottom (above). */
  bottom?: number;
}

const PANEL_MARGIN = 8;
const PANEL_GAP = 6;

export function placeStylePanel(trigger: TriggerBox, windowWidth: number, windowHeight: number): PanelPlacement {
  const roomBelow = windowHeight - trigger.bottom - PANEL_MARGIN;
  const roomAbove = trigger.top - PANEL_MARGIN;
  const limit = Math.floor(Math.min(280, windowHeight * 0.42));
  const below = roomBelow >= Math.min(limit, 120) || roomBelow >= roomAbove;
  const room = below ? roomBelow : roomAbove;
  const height = Math.max(120, Math.min(limit, room - PANEL_GAP));
  const width = Math.min(400, Math.max(360, windowWidth - 2 * PANEL_MARGIN));
  let left = Math.min(trigger.left, windowWidth - PANEL_MARGIN - width);
  left = Math.max(left, PANEL_MARGIN);
  return below
    ? { side: 'below', left, width, height, top: trigger.bottom + PANEL_GAP }
    : { side: 'above', left, width, height, bottom: windowHeight - trigger.top + PANEL_GAP };
}

// ---- preview window ----

export const PREVIEW_HEADER = 46;

/** The preview window's size for an image, fitted inside the available screen. */
export function fitPreviewWindow(
  imageWidth: number,
  imageHeight: number,
  availWidth?: number,
  availHeight?: number,
): { width: number; height: number } {
  const screenWidth = availWidth && availWidth > 0 ? availWidth : 1280;
  const screenHeight = availHeight && availHeight > 0 ? availHeight : 800;
  const widthLimit = Math.max(280, Math.min(screenWidth * 0.92, 1280));
  const heightLimit = Math.max(200, Math.min(screenHeight * 0.9, 1100) - PREVIEW_HEADER);
  const scale = Math.min(1, widthLimit / imageWidth, heightLimit / imageHeight);
  const width = Math.max(280, Math.round(imageWidth * scale));
  const height = Math.max(200, Math.round(imageHeight * scale));
  return { width, height: height + PREVIEW_HEADER };
}

// ---- saved file ----

/** The saved poster's name without its extension. */
export function posterBaseName(taskId: string | null | undefined): string {
  return `Moravel歌单-${[...(taskId || 'playlist')].slice(0, 8).join('')}`;
}

// ---- following a task ----

/** Consecutive failed polls after which following stops until the user retries. */
export const MAX_POLL_FAILURES = 5;
const MAX_POLL_DELAY_MS = 30_000;

/** Wait before the next poll: the interval, doubled after each consecutive failure, at most 30 s. */
export function pollDelay(failures: number): number {
  return Math.min(POLL_INTERVAL_MS * 2 ** Math.max(0, failures), MAX_POLL_DELAY_MS);
}
