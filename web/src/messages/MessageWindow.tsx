// The notification centre window (label `message`). It loads the messages and
// the rack status at start and on "刷新", and reloads the messages every 5 s
// while signed in. Only the opening load and an explicit refresh mark the
// messages read: a message that arrives while the window is open stays unread
// until the user refreshes or opens the centre again. The update offer is main's:
// its state handed over at the opening, then its "update://state" events.

import { useCallback, useEffect, useMemo, useRef, useState } from 'react';
import { closeCurrentWindow, invokeCommand, openWindow } from '../bridge/bridge';
import { EVENTS, emitEvent, listenEvent } from '../bridge/events';
import { readHandoff } from '../bridge/handoff';
import { clearMessages, listMessages, markMessagesRead } from '../cloud/client';
import type { CloudMessage, MessageSummary } from '../cloud/types';
import { useAuthStore } from '../stores/authStore';
import { messageOf } from '../stores/failure';
import { applyUpdateStateEvent } from '../update/UpdateWindow';
import type { UpdateOffer } from '../update/updater';
import { NotificationCenter } from './NotificationCenter';
import {
  addReadIds,
  notificationList,
  POLL_INTERVAL_MS,
  readReadIds,
  type NotificationAction,
  type NotificationItem,
  type RackStatusLike,
  type UpdateStatus,
} from './notifications';

const changed = (reason: 'read' | 'local-read' | 'clear') => emitEvent(EVENTS.messageChanged, { reason });

export function MessageWindow() {
  const token = useAuthStore((s) => s.accessToken);
  const [messages, setMessages] = useState<CloudMessage[]>([]);
  const [summary, setSummary] = useState<MessageSummary | null>(null);
  const [rack, setRack] = useState<RackStatusLike | null>(null);
  // main's update state as it opened the window, then its "update://state" events
  const [update, setUpdate] = useState<{ update: UpdateOffer | null; status: UpdateStatus }>(() => {
    const next = applyUpdateStateEvent({ update: null, status: 'idle', progress: null, error: '' }, readHandoff('message'));
    return { update: next.update, status: next.status };
  });
  const [loading, setLoading] = useState(false);
  const [error, setError] = useState('');
  const [readCounter, setReadCounter] = useState(0);
  const localReadSent = useRef(false);
  // the opening load and rack status read have ended: what the window lists now is what it opened with
  const [opened, setOpened] = useState(false);
  const loadSerial = useRef(0);

  const load = useCallback(
    async (markRead: boolean) => {
      if (!token) {
        setError('未登录');
        return;
      }
      const serial = ++loadSerial.current;
      if (markRead) {
        setLoading(true);
        setError('');
      }
      try {
        const page = await listMessages(token, 1, 20);
        if (serial !== loadSerial.current) return;
        setMessages(page.items);
        let fresh = page.summary ?? null;
        if (markRead && fresh?.latestPublishedAt) {
          fresh = await markMessagesRead(token, fresh.latestPublishedAt);
          void changed('read');
        }
        if (serial === loadSerial.current) setSummary(fresh);
      } catch (failure) {
        if (serial === loadSerial.current) setError(messageOf(failure) || '加载消息失败');
      } finally {
        if (serial === loadSerial.current) setLoading(false);
      }
    },
    [token],
  );

  const readRack = useCallback(async () => {
    try {
      setRack((await invokeCommand('vocal_rack_status')) as RackStatusLike);
    } catch {
      setRack(null);
    }
  }, []);

  useEffect(() => {
    void Promise.all([load(true), readRack()]).then(() => setOpened(true));
    if (!token) return;
    const timer = window.setInterval(() => void load(false), POLL_INTERVAL_MS);
    return () => window.clearInterval(timer);
  }, [load, readRack, token]);

  useEffect(() => {
    const stop = listenEvent(EVENTS.updateState, (payload) =>
      setUpdate((s) => {
        const next = applyUpdateStateEvent({ ...s, progress: null, error: '' }, payload);
        return { update: next.update, status: next.status };
      }),
    );
    return () => void stop.then((unlisten) => unlisten());
  }, []);

  const items = useMemo(
    () =>
      notificationList({
        messages,
        summary,
        update: update.update,
        updateStatus: update.status,
        rack,
        readIds: readReadIds(),
      }),
    [messages, summary, update, rack, readCounter], // readCounter: the read ids changed here
  );

  // The unread update and plug-in items are read once per window, the first time it lists any
  // after its opening load and rack status read: the rack status and main's update state arrive
  // apart, and marking at the first of them left the other unread (and main's dot on).
  useEffect(() => {
    if (localReadSent.current || !opened) return;
    const unread = items.filter((item) => item.kind !== 'message' && item.unread).map((item) => item.id);
    if (unread.length === 0) return;
    localReadSent.current = true;
    addReadIds(unread);
    void changed('local-read');
  }, [items, opened]);

  const clear = async () => {
    if (!token) return;
    setLoading(true);
    try {
      const fresh = await clearMessages(token);
      loadSerial.current += 1;
      setMessages([]);
      setSummary(fresh);
      void changed('clear');
    } catch (failure) {
      setError(messageOf(failure) || '清空消息失败');
    } finally {
      setLoading(false);
    }
  };

  const act = async (action: NotificationAction, item: NotificationItem) => {
    addReadIds([item.id]);
    setReadCounter((n) => n + 1);
    if (action === 'open-update') await openWindow('update');
    else if (action === 'open-plugin-update') await openWindow('plugin-update');
    await closeCurrentWindow();
  };

  const search = async (keyword: string) => {
    await emitEvent(EVENTS.searchRequest, { keyword });
    await closeCurrentWindow();
  };

  return (
    <div className="window-view message-window" data-view="message">
      <NotificationCenter
        open
        inWindow
        items={items}
        loading={loading}
        error={error}
        onClose={() => void closeCurrentWindow()}
        onRefresh={() => {
          void load(true);
          void readRack();
        }}
        onClear={() => void clear()}
        onAct={(action, item) => void act(action, item)}
        onSearch={(keyword) => void search(keyword)}
      />
    </div>
  );
}
