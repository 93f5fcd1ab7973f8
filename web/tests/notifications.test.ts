// The rules of notification items: list order, pop-up choice, the stored id
// lists and toggles, shortened bodies, day labels and song names read from
// announcements; the main window's poll against the preview's cloud mock.

import { beforeEach, describe, expect, it } from 'vitest';
import type { CloudMessage, MessageSummary } from '../src/cloud/types';
import {
  announcementLine,
  appendIds,
  choosePopUps,
  dayLabel,
  mergeToasts,
  messageItem,
  notificationList,
  parseIdList,
  parseToggle,
  pluginItem,
  shortenBody,
  songKeyword,
  withSettingPreview,
  settingPreview,
  type NotificationItem,
} from '../src/messages/notifications';
import { hasUnreadMark, targetOf } from '../src/messages/notificationStore';

const summary = (over: Partial<MessageSummary> = {}): MessageSummary => ({
  unreadCount: 1,
  hasUnread: true,
  lastReadAt: '2026-12-01T00:00:00Z',
  clearedAt: null,
  latestMessageId: null,
  latestPublishedAt: null,
  ...over,
});
const msg = (id: string, publishedAt: string, title = 't', content = 'c'): CloudMessage => ({ id, title, content, publishedAt });
const item = (id: string, kind: NotificationItem['kind'], unread = true, publishedAt = '2026-12-02T00:00:00Z'): NotificationItem => ({
  id,
  kind,
  title: id,
  body: '',
  publishedAt,
  unread,
  action: kind === 'message' ? 'open-message' : kind === 'software-update' ? 'open-update' : 'open-plugin-update',
});

beforeEach(() => localStorage.clear());

describe('notification items and list', () => {
  it('builds message items with fallbacks and unread by the last read time', () => {
    const cases: Array<[CloudMessage, MessageSummary | null, Partial<NotificationItem>]> = [
      [msg('1', '2026-12-02T00:00:00Z', '  ', ''), summary(), { title: '未命名消息', body: '（无正文）', unread: true }],
      [msg('2', '2026-11-30T00:00:00Z'), summary(), { unread: false }],
      [msg('3', '2026-12-02T00:00:00Z'), summary({ hasUnread: false }), { unread: false }],
      [msg('4', 'not a time'), summary(), { unread: false, publishedAt: 'not a time' }],
      [{ id: '5', title: 'x', content: 'y' } as CloudMessage, summary(), { unread: false, publishedAt: '1970-01-01T00:00:00.000Z' }],
      [msg('6', '2026-12-02T00:00:00Z', ' 标题 ', ' 正文 '), summary({ lastReadAt: null }), { id: 'msg:6', title: '标题', body: '正文', unread: true }],
    ];
    for (const [message, s, expected] of cases) expect(messageItem(message, s)).toMatchObject(expected);
  });

  it('orders software update, plug-in, then messages newest first; equal times keep their order', () => {
    const list = notificationList({
      messages: [msg('a', '2026-12-01T00:00:00Z'), msg('b', '2026-12-03T00:00:00Z'), msg('c', 'bad'), msg('d', '2026-12-01T00:00:00Z')],
      summary: summary(),
      update: { version: '1.1.27', currentVersion: '1.1.26', date: '2020-01-01T00:00:00Z' },
      updateStatus: 'available',
      rack: { bundledPluginPresent: true, updateRequired: true, allInstalled: true, tracks: [] },
      readIds: [],
    });
    expect(list.map((i) => i.id)).toEqual(['sw:1.1.27', 'plugin:update', 'msg:b', 'msg:a', 'msg:d', 'msg:c']);
  });

  it('offers the software update only while available, downloading or installing', () => {
    const base = { messages: [], summary: null, rack: null, readIds: ['sw:2.0.0'] };
    const offer = { version: ' 2.0.0 ', currentVersion: '1.1.26' };
    for (const status of ['idle', 'checking', 'latest', 'error'] as const)
      expect(notificationList({ ...base, update: offer, updateStatus: status })).toEqual([]);
    const [sw] = notificationList({ ...base, update: offer, updateStatus: 'downloading' });
    expect(sw).toMatchObject({ id: 'sw:2.0.0', title: '软件更新 2.0.0', body: '当前 1.1.26，可升级到 2.0.0', unread: false });
    expect(notificationList({ ...base, update: { version: '  ' }, updateStatus: 'available' })).toEqual([]);
  });

  it('names plug-in items by their bundled versions', () => {
    const cases: Array<[Parameters<typeof pluginItem>[0], string | null, string?]> = [
      [{ bundledPluginPresent: true, updateRequired: false, allInstalled: false }, 'plugin:install', '机架插件待安装'],
      [{ bundledPluginPresent: true, updateRequired: true, allInstalled: true }, 'plugin:update', '机架插件有更新'],
      [
        { bundledPluginPresent: true, updateRequired: true, tracks: [{ track: 'vocal', bundledVersion: '1.2' }, { track: 'accompaniment', bundledVersion: null }] },
        'plugin:vocal:1.2|accompaniment:?',
      ],
      [{ bundledPluginPresent: false, updateRequired: true }, null],
      [{ bundledPluginPresent: true, updateRequired: false, allInstalled: true }, null],
    ];
    for (const [rack, id, title] of cases) {
      const built = pluginItem(rack, []);
      expect(built?.id ?? null).toBe(id);
      if (title) expect(built?.title).toBe(title);
    }
  });
});

describe('pop-ups and toasts', () => {
  it('chooses the first unread, not shown item of each kind', () => {
    const list = [
      item('sw:1', 'software-update'),
      item('plugin:x', 'plugin-update', false),
      item('msg:3', 'message'),
      item('msg:2', 'message'),
    ];
    expect(choosePopUps(list, []).map((i) => i.id)).toEqual(['sw:1', 'msg:3']);
    expect(choosePopUps(list, ['msg:3', 'sw:1']).map((i) => i.id)).toEqual(['msg:2']);
  });

  it('merges toasts by id and keeps three; a setting preview goes in front once', () => {
    const merged = mergeToasts([item('a', 'message'), item('b', 'message')], [{ ...item('a', 'message'), title: 'new' }, item('c', 'message'), item('d', 'message')]);
    expect(merged.map((t) => `${t.id}${t.title === 'new' ? '*' : ''}`)).toEqual(['a*', 'b', 'c']);
    const first = settingPreview('x', 'y', new Date(1));
    const second = settingPreview('x', 'y', new Date(2));
    expect(withSettingPreview(withSettingPreview(merged, first), second).map((t) => t.id)).toEqual(['preview:setting:2', 'a', 'b']);
  });

  it('marks unread by the summary or an unread non-message item; routes activations', () => {
    expect(hasUnreadMark(summary({ hasUnread: false }), [item('msg:1', 'message')])).toBe(false);
    expect(hasUnreadMark(summary({ hasUnread: false }), [item('plugin:x', 'plugin-update')])).toBe(true);
    expect(hasUnreadMark(summary(), [])).toBe(true);
    expect([
      targetOf({ action: 'open-update' }),
      targetOf({ kind: 'software-update' }),
      targetOf({ kind: 'plugin-update', action: '' }),
      targetOf({ action: 'open-message' }),
    ]).toEqual(['update', 'update', 'plugin-update', 'message']);
  });
});

describe('stored id lists and toggles', () => {
  it('reads id lists leniently and keeps the last 80', () => {
    const cases: Array<[string | null, string[]]> = [
      [null, []],
      ['{', []],
      ['{"a":1}', []],
      ['["a", "", 3, null, "b"]', ['a', 'b']],
    ];
    for (const [text, ids] of cases) expect(parseIdList(text)).toEqual(ids);
    const many = Array.from({ length: 80 }, (_, i) => `id${i}`);
    expect(appendIds(many, ['id5', 'new'])).toEqual([...many.slice(1), 'new']);
    expect(appendIds(['a'], [])).toEqual(['a']);
  });

  it('reads toggles: default when absent, off for "0" and "false"', () => {
    const cases: Array<[string | null, boolean, boolean]> = [
      [null, true, true],
      [null, false, false],
      ['0', true, false],
      ['false', true, false],
      ['1', false, true],
      ['yes', false, true],
      ['', false, true],
    ];
    for (const [text, fallback, on] of cases) expect(parseToggle(text, fallback)).toBe(on);
  });
});

describe('display rules', () => {
  it('shortens bodies at 160 characters for messages and 80 for other kinds', () => {
    const long = '字'.repeat(200);
    expect(shortenBody(long, 'message')).toBe('字'.repeat(159) + '…');
    expect(shortenBody(long, 'software-update')).toBe('字'.repeat(79) + '…');
    expect(shortenBody('  a \n\t b  ', 'message')).toBe('a b');
    expect(shortenBody('x'.repeat(160), 'message')).toBe('x'.repeat(160));
  });

  it('labels days relative to today', () => {
    const now = new Date(2026, 11, 17, 9, 0);
    const cases: Array<[string | null, string]> = [
      [new Date(2026, 11, 17, 0, 1).toISOString(), '今天'],
      [new Date(2026, 11, 16, 23, 59).toISOString(), '昨天'],
      [new Date(2026, 11, 10, 12).toISOString(), new Date(2026, 11, 10, 12).toLocaleDateString('zh-CN', { month: 'long', day: 'numeric', weekday: 'short' })],
      [new Date(2025, 0, 3, 12).toISOString(), new Date(2025, 0, 3, 12).toLocaleDateString('zh-CN', { year: 'numeric', month: 'long', day: 'numeric', weekday: 'short' })],
      ['nonsense', '时间未知'],
      [null, '时间未知'],
    ];
    for (const [at, label] of cases) expect(dayLabel(at, now)).toBe(label);
    expect(dayLabel(new Date(2025, 0, 3, 12).toISOString(), now)).toContain('2025');
  });

  it('reads song names from announcement lines', () => {
    expect(announcementLine('3. 周杰伦 - 晴天')).toEqual([{ text: '3. ' }, { song: '周杰伦 - 晴天', keyword: '晴天' }]);
    expect(announcementLine('12.稻香')).toEqual([{ text: '12.' }, { song: '稻香', keyword: '稻香' }]);
    expect(announcementLine('4.   ')).toEqual([{ text: '4.   ' }]);
    expect(announcementLine('新增《七里香》和《夜曲》')).toEqual([
      { text: '新增' },
      { song: '《七里香》', keyword: '七里香' },
      { text: '和' },
      { song: '《夜曲》', keyword: '夜曲' },
    ]);
    expect(announcementLine('没有歌名')).toEqual([{ text: '没有歌名' }]);
    expect(songKeyword('A - B - C')).toBe('B - C');
    expect(songKeyword('歌手 -  ')).toBe('歌手 -');
  });
});
