// The main window's poll and pop-ups, with the cloud calls replaced by a
// scripted server: only the newest unread message pops up, an id already shown
// stays quiet, a forced poll pops the newest up again, and the toggle decides.

import { beforeEach, describe, expect, it, vi } from 'vitest';
import type { CloudMessage, MessageSummary } from '../src/cloud/types';

const server = vi.hoisted(() => ({
  messages: [] as CloudMessage[],
  summary: null as MessageSummary | null,
  listCalls: 0,
}));

vi.mock('../src/cloud/client', () => ({
  getMessageSummary: async () => server.summary,
  listMessages: async () => {
    server.listCalls += 1;
    return { items: server.messages, page: 1, pageSize: 10, total: server.messages.length, totalPages: 1, summary: server.summary };
  },
}));

import { resetUpdateState } from '../src/frame/update';
import { useUpdateStore } from '../src/stores/updateStore';
import { readShownIds } from '../src/messages/notifications';
import { useNotificationStore } from '../src/messages/notificationStore';
import { useAuthStore } from '../src/stores/authStore';

const store = () => useNotificationStore.getState();

function arrive(ids: string[]) {
  server.messages = ids.map((id, i) => ({
    id,
    title: `消息 ${id}`,
    content: '正文',
    publishedAt: new Date(Date.UTC(2026, 11, 10, 12, 0, 0) - i * 60_000).toISOString(),
  }));
  server.summary = {
    unreadCount: ids.length,
    hasUnread: ids.length > 0,
    lastReadAt: '2026-12-01T00:00:00Z',
    clearedAt: null,
    latestMessageId: ids[0] ?? null,
    latestPublishedAt: server.messages[0]?.publishedAt ?? null,
  };
}

beforeEach(() => {
  localStorage.clear();
  server.listCalls = 0;
  store().reset();
  resetUpdateState();
  useAuthStore.getState().adopt({ accessToken: 'token', user: { id: 1 } });
});

describe('polling the messages', () => {
  it('pops up one toast for the newest of three unread messages, once', async () => {
    arrive(['9', '8', '7']);
    await store().poll('token');
    expect(store().toasts.map((t) => t.id)).toEqual(['msg:9']);
    expect(readShownIds()).toEqual(['msg:9']);
    store().dismiss('msg:9');
    await store().poll('token');
    expect(store().toasts).toEqual([]);
    expect(server.listCalls).toBe(1); // the newest was shown already: no list fetched again
  });

  it('pops nothing up with the toggle off, but keeps the summary for the unread mark', async () => {
    localStorage.setItem('moravel.systemNotifications.messageNotifyEnabled', '0');
    store().reset();
    arrive(['5']);
    await store().poll('token');
    expect(store().toasts).toEqual([]);
    expect(store().summary?.hasUnread).toBe(true);
    expect(server.listCalls).toBe(0);
  });

  it('turning the toggle on pops the newest unread message up again, after the setting preview', async () => {
    arrive(['4']);
    await store().poll('token');
    store().setNotifyEnabled(false, 'token');
    expect(store().toasts).toEqual([]);
    store().setNotifyEnabled(true, 'token');
    await vi.waitFor(() => expect(store().toasts.map((t) => t.id.replace(/\d{6,}$/, ''))).toEqual(['preview:setting:', 'msg:4']));
    expect(store().toasts[0].title).toBe('消息弹窗已开启');
  });

  it('pops up the update and plug-in items once each, only while the status is settled', () => {
    useUpdateStore.setState({ update: { version: '1.1.27', currentVersion: '1.1.26' }, status: 'checking' });
    store().popUpUpdateAndPlugin();
    expect(store().toasts).toEqual([]);
    useUpdateStore.setState({
      status: 'available',
      rackStatus: { bundledPluginPresent: true, updateRequired: true, allInstalled: false, tracks: [] },
    });
    store().popUpUpdateAndPlugin();
    expect(store().toasts.map((t) => t.id)).toEqual(['sw:1.1.27', 'plugin:update']);
    store().clearToasts();
    store().popUpUpdateAndPlugin();
    expect(store().toasts).toEqual([]);
  });

  it('drops the answer of a poll whose session ended meanwhile', async () => {
    arrive(['6']);
    const poll = store().poll('token');
    useAuthStore.getState().adopt({ accessToken: 'other', user: { id: 2 } });
    await poll;
    expect(store().summary).toBeNull();
    expect(store().toasts).toEqual([]);
  });
});
