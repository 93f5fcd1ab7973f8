// The notification centre: the list of notifications grouped by day, with
// refresh, clearing of the operator's messages, actions of update and plug-in
// items and song searches in song-list announcements. Server text is shown as
// text only.

import { RefreshCw, X } from 'lucide-react';
import type { MouseEvent } from 'react';
import { dragRegionProps } from '../views/WindowTitleBar';
import { KindIcon } from './icons';
import {
  announcementLines,
  groupByDay,
  isSongAnnouncement,
  timeOfDay,
  type NotificationAction,
  type NotificationItem,
} from './notifications';
import './messages.css';

export interface NotificationCenterProps {
  open: boolean;
  items: readonly NotificationItem[];
  loading: boolean;
  error: string;
  onClose: () => void;
  onRefresh: () => void;
  onClear: () => void;
  onAct: (action: NotificationAction, item: NotificationItem) => void;
  onSearch: (keyword: string) => void;
  /** In the message window the dialog fills the window. */
  inWindow?: boolean;
  now?: Date;
}

export function NotificationCenter(props: NotificationCenterProps) {
  const { open, items, loading, error, onClose, onRefresh, onClear, onAct, onSearch, inWindow, now } = props;
  if (!open) return null;
  const hasMessages = items.some((item) => item.kind === 'message');
  const onBackdrop = (event: MouseEvent) => {
    if (event.target === event.currentTarget) onClose();
  };
  let body;
  if (items.length === 0) {
    body = loading ? (
      <p className="message-center-empty">加载中</p>
    ) : (
      <div className="message-center-empty">
        <p className="message-center-empty-title">暂无通知</p>
        <p className="message-center-empty-hint">消息与版本更新会显示在这里</p>
      </div>
    );
  } else {
    body = (
      <div className="message-feed" role="list" aria-label="系统通知列表">
        {groupByDay(items, now).map((group) => (
          <section key={group.label} className="message-day">
            <h3 className="message-day-label">{group.label}</h3>
            {group.items.map((item) => (
              <MessageCard key={item.id} item={item} onAct={onAct} onSearch={onSearch} />
            ))}
          </section>
        ))}
      </div>
    );
  }
  return (
    <div className={inWindow ? 'message-center-layer is-window' : 'modal-layer message-center-layer'} onMouseDown={onBackdrop}>
      <div className="message-center modal-dialog" role="dialog" aria-modal="true" aria-label="系统通知">
        <header className="message-center-header" {...dragRegionProps}>
          <span className="message-center-title">系统通知</span>
          <span className="message-center-count" aria-label={`共 ${items.length} 条`}>
            共 {items.length} 条
          </span>
          <span className="message-center-spacer" />
          <button type="button" className="message-center-btn" disabled={loading} onClick={onRefresh}>
            <RefreshCw size={14} aria-hidden="true" className={loading ? 'is-spinning' : undefined} />
            刷新
          </button>
          <button type="button" className="message-center-btn" disabled={loading || !hasMessages} onClick={onClear}>
            清空运营消息
          </button>
          <button type="button" className="message-center-close" title="关闭" aria-label="关闭" onClick={onClose}>
            <X size={16} aria-hidden="true" />
          </button>
        </header>
        <div className="message-center-body">
          {body}
          {error ? (
            <p className="message-error" role="alert">
              {error}
            </p>
          ) : null}
        </div>
      </div>
    </div>
  );
}

function MessageCard({
  item,
  onAct,
  onSearch,
}: {
  item: NotificationItem;
  onAct: (action: NotificationAction, item: NotificationItem) => void;
  onSearch: (keyword: string) => void;
}) {
  const classes = ['message-card', `message-card--${item.kind}`];
  if (item.unread) classes.push('is-unread');
  const actionLabel = item.kind === 'software-update' ? '查看更新' : item.kind === 'plugin-update' ? '安装插件' : '';
  return (
    <article className={classes.join(' ')} role="listitem">
      <div className="message-card-head">
        <span className="message-card-icon">
          <KindIcon kind={item.kind} size={15} />
        </span>
        <span className="message-card-title">{item.title}</span>
        <time className="message-card-time">{timeOfDay(item.publishedAt)}</time>
      </div>
      {isSongAnnouncement(item.title) ? (
        <div className="message-card-body is-lines">
          {announcementLines(item.body).map((parts, line) => (
            <p key={line} className="message-card-line">
              {parts.map((part, index) =>
                'song' in part ? (
                  <span key={index} className="message-song">
                    <span className="message-song-name">{part.song}</span>
                    <button type="button" className="message-song-search" onClick={() => onSearch(part.keyword)}>
                      搜索
                    </button>
                  </span>
                ) : (
                  <span key={index}>{part.text}</span>
                ),
              )}
            </p>
          ))}
        </div>
      ) : (
        <p className="message-card-body">{item.body}</p>
      )}
      {item.kind !== 'message' && actionLabel ? (
        <div className="message-card-actions">
          <button type="button" className="message-card-action" onClick={() => onAct(item.action, item)}>
            {actionLabel}
          </button>
        </div>
      ) : null}
    </article>
  );
}
