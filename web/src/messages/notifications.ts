// Notification items and the rules around them: building items from cloud
// messages, the software update offer and the rack status; the list order;
// which items pop up; the shown/read id lists and the two toggles kept in the
// shared local storage; shortened bodies, day labels and song names found in
// announcements. Pure functions apart from the storage helpers.

import type { CloudMessage, MessageSummary } from '../cloud/types';
import { STORAGE_KEYS, storageGet, storageSet } from '../bridge/storageKeys';
import type { UpdateStatus } from '../stores/updateStore';

export type NotificationKind = 'message' | 'software-update' | 'plugin-update';
export type NotificationAction = 'open-message' | 'open-update' | 'open-plugin-update';

export interface NotificationItem {
  id: string;
  kind: NotificationKind;
  title: string;
  body: string;
  publishedAt: string;
  unread: boolean;
  action: NotificationAction;
}

/** The update offer as the notification list needs it. */
export interface UpdateOfferLike {
  version: string;
  currentVersion?: string | null;
  date?: string | null;
  body?: string | null;
}

export type { UpdateStatus };

/** The rack status fields that the plug-in item reads. */
export interface RackStatusLike {
  bundledPluginPresent?: boolean;
  updateRequired?: boolean;
  allInstalled?: boolean;
  message?: string | null;
  tracks?: Array<{ track?: string | null; bundledVersion?: string | null }> | null;
}

export const ID_LIST_LIMIT = 80;
export const TOAST_LIMIT = 3;
export const TOAST_LIFETIME_MS = 10_000;
export const POLL_INTERVAL_MS = 5000;
const EPOCH = '1970-01-01T00:00:00.000Z';

/** Milliseconds of an ISO time; 0 when absent or invalid. */
export function timeOf(text: string | null | undefined): number {
  if (!text) return 0;
  const ms = Date.parse(text);
  return Number.isFinite(ms) ? ms : 0;
}

const trimmed = (text: unknown) => (typeof text === 'string' ? text.trim() : '');

export function messageItem(message: CloudMessage, summary: MessageSummary | null): NotificationItem {
  const published = trimmed(message.publishedAt) ? message.publishedAt : EPOCH;
  const at = Date.parse(message.publishedAt ?? '');
  const lastRead = timeOf(summary?.lastReadAt);
  return {
    id: `msg:${message.id}`,
    kind: 'message',
    title: trimmed(message.title) || '未命名消息',
    body: trimmed(message.content) || '（无正文）',
    publishedAt: published,
    unread: Boolean(summary?.hasUnread) && Number.isFinite(at) && at > lastRead,
    action: 'open-message',
  };
}

export function softwareUpdateItem(
  offer: UpdateOfferLike | null,
  status: UpdateStatus,
  readIds: readonly string[],
  now: Date = new Date(),
): NotificationItem | null {
  if (!offer || !['available', 'downloading', 'installing'].includes(status)) return null;
  const version = trimmed(offer.version);
  if (!version) return null;
  const id = `sw:${version}`;
  return {
    id,
    kind: 'software-update',
    title: `软件更新 ${version}`,
    body: trimmed(offer.body) || `当前 ${trimmed(offer.currentVersion) || '本机'}，可升级到 ${version}`,
    publishedAt: trimmed(offer.date) ? (offer.date as string) : now.toISOString(),
    unread: !readIds.includes(id),
    action: 'open-update',
  };
}

export function pluginItem(
  rack: RackStatusLike | null,
  readIds: readonly string[],
  now: Date = new Date(),
): NotificationItem | null {
  if (!rack || !rack.bundledPluginPresent || !(rack.updateRequired || !rack.allInstalled)) return null;
  const tracks = rack.tracks ?? [];
  const key =
    tracks.length > 0
      ? tracks.map((t) => `${t.track ?? ''}:${t.bundledVersion || '?'}`).join('|')
      : rack.updateRequired
        ? 'update'
        : 'install';
  const id = `plugin:${key}`;
  return {
    id,
    kind: 'plugin-update',
    title: rack.updateRequired ? '机架插件有更新' : '机架插件待安装',
    body:
      trimmed(rack.message) ||
      (rack.updateRequired
        ? 'Moravel人声/伴奏插件版本落后，建议一键安装到本机'
        : '尚未安装完整机架插件，K 歌需在 DAW 中加载Moravel插件'),
    publishedAt: now.toISOString(),
    unread: !readIds.includes(id),
    action: 'open-plugin-update',
  };
}

const KIND_ORDER: Record<NotificationKind, number> = { 'software-update': 0, 'plugin-update': 1, message: 2 };

export interface ListInputs {
  messages: readonly CloudMessage[];
  summary: MessageSummary | null;
  update: UpdateOfferLike | null;
  updateStatus: UpdateStatus;
  rack: RackStatusLike | null;
  readIds: readonly string[];
  now?: Date;
}

/** Software update, plug-in item, then messages; newest first within a kind (stable). */
export function notificationList(inputs: ListInputs): NotificationItem[] {
  const now = inputs.now ?? new Date();
  const items: NotificationItem[] = [];
  const sw = softwareUpdateItem(inputs.update, inputs.updateStatus, inputs.readIds, now);
  if (sw) items.push(sw);
  const plugin = pluginItem(inputs.rack, inputs.readIds, now);
  if (plugin) items.push(plugin);
  for (const message of inputs.messages) items.push(messageItem(message, inputs.summary));
  return items
    .map((item, index) => ({ item, index }))
    .sort(
      (a, b) =>
        KIND_ORDER[a.item.kind] - KIND_ORDER[b.item.kind] ||
        timeOf(b.item.publishedAt) - timeOf(a.item.publishedAt) ||
        a.index - b.index,
    )
    .map(({ item }) => item);
}

/** The first unread, not yet shown item of each kind, in list order (at most three). */
export function choosePopUps(list: readonly NotificationItem[], shownIds: readonly string[]): NotificationItem[] {
  const taken = new Set<NotificationKind>();
  const out: NotificationItem[] = [];
  for (const item of list) {
    if (shownIds.includes(item.id) || !item.unread || taken.has(item.kind)) continue;
    taken.add(item.kind);
    out.push(item);
  }
  return out;
}

/** Merges items into the toast list by id (replace in place, new ones behind), first three kept. */
export function mergeToasts(toasts: readonly NotificationItem[], items: readonly NotificationItem[]): NotificationItem[] {
  const out = [...toasts];
  for (const item of items) {
    const at = out.findIndex((t) => t.id === item.id);
    if (at >= 0) out[at] = item;
    else out.push(item);
  }
  return out.slice(0, TOAST_LIMIT);
}

/** A setting preview goes in front, replacing an earlier preview; first three kept. */
export function withSettingPreview(toasts: readonly NotificationItem[], preview: NotificationItem): NotificationItem[] {
  return [preview, ...toasts.filter((t) => !t.id.startsWith('preview:setting:'))].slice(0, TOAST_LIMIT);
}

export function settingPreview(title: string, body: string, now: Date = new Date()): NotificationItem {
  return {
    id: `preview:setting:${now.getTime()}`,
    kind: 'message',
    title,
    body,
    publishedAt: now.toISOString(),
    unread: true,
    action: 'open-message',
  };
}

// ---- the local record -------------------------------------------------------

/** An id list as stored: empty when absent, unparsable or not an array; only non-empty texts. */
export function parseIdList(text: string | null): string[] {
  if (!text) return [];
  try {
    const value: unknown = JSON.parse(text);
    if (!Array.isArray(value)) return [];
    return value.filter((v): v is string => typeof v === 'string' && v.length > 0);
  } catch {
    return [];
  }
}

/** New ids appended behind the stored ones (known ids keep their place); the last 80 kept. */
export function appendIds(stored: readonly string[], ids: readonly string[]): string[] {
  const out = [...stored];
  for (const id of ids) if (id && !out.includes(id)) out.push(id);
  return out.slice(-ID_LIST_LIMIT);
}

export function readIdList(key: string): string[] {
  return parseIdList(storageGet(key));
}

export function addIds(key: string, ids: readonly string[]): void {
  if (ids.length === 0) return;
  storageSet(key, JSON.stringify(appendIds(readIdList(key), ids)));
}

export const readShownIds = () => readIdList(STORAGE_KEYS.notificationsShownIds);
export const readReadIds = () => readIdList(STORAGE_KEYS.notificationsReadIds);
export const addShownIds = (ids: readonly string[]) => addIds(STORAGE_KEYS.notificationsShownIds, ids);
export const addReadIds = (ids: readonly string[]) => addIds(STORAGE_KEYS.notificationsReadIds, ids);

/** A toggle: its default when absent, off for "0" or "false", on for anything else. */
export function parseToggle(text: string | null, fallback: boolean): boolean {
  if (text === null) return fallback;
  return !(text === '0' || text === 'false');
}

export const readMessageNotifyEnabled = () =>
  parseToggle(storageGet(STORAGE_KEYS.notificationsMessageNotifyEnabled), true);
export const readMessageNotifySound = () =>
  parseToggle(storageGet(STORAGE_KEYS.notificationsMessageNotifySound), false);
export const writeMessageNotifyEnabled = (on: boolean) =>
  void storageSet(STORAGE_KEYS.notificationsMessageNotifyEnabled, on ? '1' : '0');
export const writeMessageNotifySound = (on: boolean) =>
  void storageSet(STORAGE_KEYS.notificationsMessageNotifySound, on ? '1' : '0');

// ---- display ----------------------------------------------------------------

/** Whitespace runs collapsed; over 160 (messages) or 80 (other kinds) characters cut with "…". */
export function shortenBody(body: string, kind: NotificationKind): string {
  const text = body.replace(/\s+/g, ' ').trim();
  const limit = kind === 'message' ? 160 : 80;
  const chars = Array.from(text);
  return chars.length > limit ? `${chars.slice(0, limit - 1).join('')}…` : text;
}

const startOfDay = (d: Date) => new Date(d.getFullYear(), d.getMonth(), d.getDate()).getTime();

/** "今天", "昨天", a Chinese date (year only when not this year), or "时间未知". */
export function dayLabel(publishedAt: string | null | undefined, now: Date = new Date()): string {
  const ms = publishedAt ? Date.parse(publishedAt) : NaN;
  if (!Number.isFinite(ms)) return '时间未知';
  const day = new Date(ms);
  const days = Math.round((startOfDay(now) - startOfDay(day)) / 86_400_000);
  if (days === 0) return '今天';
  if (days === 1) return '昨天';
  const options: Intl.DateTimeFormatOptions = { month: 'long', day: 'numeric', weekday: 'short' };
  if (day.getFullYear() !== now.getFullYear()) options.year = 'numeric';
  return day.toLocaleDateString('zh-CN', options);
}

/** "HH:mm" on the 24-hour clock; empty for an invalid time. */
export function timeOfDay(publishedAt: string | null | undefined): string {
  const ms = publishedAt ? Date.parse(publishedAt) : NaN;
  if (!Number.isFinite(ms)) return '';
  return new Date(ms).toLocaleTimeString('zh-CN', { hour: '2-digit', minute: '2-digit', hour12: false });
}

/** Items grouped by day, days in the order they first appear. */
export function groupByDay(items: readonly NotificationItem[], now: Date = new Date()) {
  const groups: Array<{ label: string; items: NotificationItem[] }> = [];
  for (const item of items) {
    const label = dayLabel(item.publishedAt, now);
    let group = groups.find((g) => g.label === label);
    if (!group) groups.push((group = { label, items: [] }));
    group.items.push(item);
  }
  return groups;
}

/** A title that announces songs ("曲库", "更新歌曲", "歌曲更新"). */
export function isSongAnnouncement(title: string): boolean {
  return ['曲库', '更新歌曲', '歌曲更新'].some((word) => title.includes(word));
}

export type BodyPart = { text: string } | { song: string; keyword: string };

/** The search keyword of a song name: the part after the first " - ", else the whole name. */
export function songKeyword(name: string): string {
  const at = name.indexOf(' - ');
  if (at >= 0) {
    const rest = name.slice(at + 3).trim();
    if (rest) return rest;
  }
  return name.trim();
}

/** One line of an announcement: "3. 歌手 - 歌名" or parts in 《》 become song names. */
export function announcementLine(line: string): BodyPart[] {
  const numbered = /^(\d+\.\s*)(.*)$/.exec(line);
  if (numbered) {
    const rest = numbered[2].trim();
    if (!rest) return [{ text: line }];
    return [{ text: numbered[1] }, { song: rest, keyword: songKeyword(rest) }];
  }
  const parts: BodyPart[] = [];
  const pattern = /《([^《》]*)》/g;
  let last = 0;
  for (let m = pattern.exec(line); m; m = pattern.exec(line)) {
    if (m.index > last) parts.push({ text: line.slice(last, m.index) });
    parts.push({ song: m[0], keyword: songKeyword(m[1]) });
    last = m.index + m[0].length;
  }
  if (last < line.length || parts.length === 0) parts.push({ text: line.slice(last) });
  return parts;
}

export function announcementLines(body: string): BodyPart[][] {
  return body.split(/\r?\n/).map(announcementLine);
}
