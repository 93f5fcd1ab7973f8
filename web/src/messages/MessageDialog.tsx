// The notification centre as an in-page dialog of the main window (browser
// preview mode, where no sub-window opens). It works on the main window's own
// notification and update state: opening it loads the newest page and marks it
// read, "刷新" does that again; a card action or a song search closes it first.

import { useCallback, useEffect, useMemo, useRef, useState } from 'react';
import { clearMessages, listMessages, markMessagesRead } from '../cloud/client';
import { showNotice } from '../frame/frameStore';
import { loadRackStatus, softwareUpdateAction } from '../frame/update';
import { openPluginUpdateWindow } from '../frame/openings';
import { currentAccessToken } from '../session/session';
import { messageOf } from '../stores/failure';
import { useUpdateStore } from '../stores/updateStore';
import { NotificationCenter } from './NotificationCenter';
import { startGlobalSearch } from './search';
import { addReadIds, notificationList, readReadIds, type NotificationAction, type NotificationItem, type RackStatusLike } from './notifications';
import { updateAndPluginItems, useNotificationStore } from './notificationStore';

const bumpReadCounter = () => useNotificationStore.setState((s) => ({ changeCounter: s.changeCounter + 1 }));

export function MessageDialog({ onClose }: { onClose: () => void }) {
  const messages = useNotificationStore((s) => s.messages);
  const summary = useNotificationStore((s) => s.summary);
  const changeCounter = useNotificationStore((s) => s.changeCounter);
  const update = useUpdateStore((s) => s.update);
  const status = useUpdateStore((s) => s.status);
  const rack = useUpdateStore((s) => s.rackStatus);
  const [loading, setLoading] = useState(false);
  const [error, setError] = useState('');
  const loadSerial = useRef(0);

  const load = useCallback(async (opening: boolean) => {
    const token = currentAccessToken();
    if (!token) return;
    const serial = ++loadSerial.current;
    setLoading(true);
    setError('');
    try {
      const page = await listMessages(token, 1, 20);
      let fresh = page.summary ?? null;
      if (fresh?.latestPublishedAt) fresh = await markMessagesRead(token, fresh.latestPublishedAt);
      if (serial === loadSerial.current && currentAccessToken() === token) {
        useNotificationStore.setState({ messages: page.items, summary: fresh });
      }
    } catch (failure) {
      if (serial === loadSerial.current) setError(messageOf(failure) || '消息读取失败');
    } finally {
      if (serial === loadSerial.current) setLoading(false);
    }
    await loadRackStatus();
    if (!opening) return;
    // what the user now sees of the update and plug-in items counts as read
    addReadIds(updateAndPluginItems().filter((item) => item.unread).map((item) => item.id));
    bumpReadCounter();
  }, []);

  useEffect(() => {
    void load(true);
    return () => {
      loadSerial.current += 1;
    };
  }, [load]);

  const items = useMemo(
    () =>
      notificationList({
        messages,
        summary,
        update,
        updateStatus: status,
        rack: rack as RackStatusLike | null,
        readIds: readReadIds(),
      }),
    // changeCounter: the read ids (kept in storage) changed
    [messages, summary, update, status, rack, changeCounter],
  );

  const clear = async () => {
    const token = currentAccessToken();
    if (!token) return;
    loadSerial.current += 1;
    setLoading(true);
    try {
      const fresh = await clearMessages(token);
      useNotificationStore.setState({ messages: [], summary: fresh });
      showNotice('消息已清空');
    } catch (failure) {
      setError(messageOf(failure) || '消息清空失败');
    } finally {
      setLoading(false);
    }
  };

  const act = (action: NotificationAction, item: NotificationItem) => {
    addReadIds([item.id]);
    bumpReadCounter();
    onClose();
    if (action === 'open-update') void softwareUpdateAction();
    else if (action === 'open-plugin-update') void openPluginUpdateWindow();
  };

  const search = (keyword: string) => {
    onClose();
    startGlobalSearch(keyword);
  };

  return (
    <div className="window-view message-window" data-view="message">
      <NotificationCenter
        open
        inWindow
        items={items}
        loading={loading}
        error={error}
        onClose={onClose}
        onRefresh={() => void load(false)}
        onClear={() => void clear()}
        onAct={act}
        onSearch={search}
      />
    </div>
  );
}
