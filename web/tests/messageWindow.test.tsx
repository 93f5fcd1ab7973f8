// The notification centre window against a fake shell and a small fake of the
// cloud's message endpoints: it reloads every 5 s, but only its opening load
// and "刷新" mark messages read, so one that arrives while it is open stays
// unread until the user refreshes.

import { act } from 'react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { CloudMessage } from '../src/cloud/types';
import { MessageWindow } from '../src/messages/MessageWindow';
import { POLL_INTERVAL_MS } from '../src/messages/notifications';
import { useAuthStore } from '../src/stores/authStore';
import { installFakeShell, type FakeShell } from './fakeShell';
import { host, root, useReactRoot } from './reactRoot';

let shell: FakeShell;
let messages: CloudMessage[];
let lastReadAt: string | null;
let readCalls: number;

const summary = () => {
  const unread = messages.filter((m) => !lastReadAt || Date.parse(m.publishedAt) > Date.parse(lastReadAt));
  return {
    unreadCount: unread.length,
    hasUnread: unread.length > 0,
    lastReadAt,
    clearedAt: null,
    latestMessageId: messages[0]?.id ?? null,
    latestPublishedAt: messages[0]?.publishedAt ?? null,
  };
};

beforeEach(() => {
  vi.useFakeTimers({ now: Date.parse('2026-03-02T08:00:00Z') });
  localStorage.clear();
  messages = [{ id: 'first', title: '曲库更新', content: '本周上新', publishedAt: '2026-03-02T07:00:00Z' }];
  lastReadAt = null;
  readCalls = 0;
  shell = installFakeShell('message');
  shell.commands.vocal_rack_status = () => {
    throw 'no rack';
  };
  shell.commands.cloud_api_request = async ({ request }) => {
    const { method, path, body } = request as { method: string; path: string; body: { lastReadAt?: string } };
    let data: unknown;
    if (method === 'GET' && path.startsWith('/open/v1/messages?')) {
      data = { items: messages, page: 1, pageSize: 20, total: messages.length, totalPages: 1, summary: summary() };
    } else if (method === 'POST' && path === '/open/v1/messages/read') {
      readCalls += 1;
      lastReadAt = body.lastReadAt ?? null;
      data = summary();
    } else {
      return { status: 404, body: { code: 404, message: 'not found' } };
    }
    return { status: 200, body: { code: 0, message: 'ok', data } };
  };
  useAuthStore.getState().adopt({ accessToken: 'token-0123456789abcdef', user: { id: 1 } } as never);
});

afterEach(() => {
  shell.remove();
  vi.useRealTimers();
});

useReactRoot();

const advance = async (ms: number) => {
  await act(async () => {
    await vi.advanceTimersByTimeAsync(ms);
  });
};
const unreadTitles = () => [...host.querySelectorAll('.message-card.is-unread')].map((card) => card.querySelector('.message-card-title')?.textContent ?? card.textContent);
const cards = () => host.querySelectorAll('.message-card').length;

describe('the notification centre window', () => {
  it('marks read on opening and on "刷新" only: a message arriving while it is open stays unread', async () => {
    act(() => root.render(<MessageWindow />));
    await advance(100);
    expect(readCalls).toBe(1);
    expect(cards()).toBe(1);
    expect(unreadTitles()).toEqual([]);

    messages = [{ id: 'later', title: '周末活动', content: '双倍积分', publishedAt: '2026-03-02T08:00:01Z' }, ...messages];
    await advance(3 * POLL_INTERVAL_MS);
    expect(cards()).toBe(2);
    expect(unreadTitles()).toHaveLength(1);
    expect(unreadTitles()[0]).toContain('周末活动');
    expect(readCalls).toBe(1);

    const refresh = [...host.querySelectorAll('button')].find((button) => button.textContent === '刷新');
    expect(refresh).toBeDefined();
    act(() => refresh!.click());
    await advance(100);
    expect(readCalls).toBe(2);
    expect(unreadTitles()).toEqual([]);
  });
});
