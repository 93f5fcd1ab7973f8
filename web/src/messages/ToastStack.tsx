// The in-app toast stack in the main window's lower right corner. Every change
// of the toast list restarts a 10-second timer for each shown toast.

import { X } from 'lucide-react';
import { useEffect } from 'react';
import { KindIcon } from './icons';
import { shortenBody, TOAST_LIFETIME_MS, type NotificationItem } from './notifications';
import './messages.css';

export interface ToastStackProps {
  toasts: readonly NotificationItem[];
  withPreview?: boolean;
  withProgress?: boolean;
  onAct: (item: NotificationItem) => void;
  onDismiss: (id: string) => void;
}

export function ToastStack({ toasts, withPreview, withProgress, onAct, onDismiss }: ToastStackProps) {
  useEffect(() => {
    const timers = toasts.map((toast) => window.setTimeout(() => onDismiss(toast.id), TOAST_LIFETIME_MS));
    return () => timers.forEach((timer) => window.clearTimeout(timer));
  }, [toasts, onDismiss]);

  if (toasts.length === 0) return null;
  const classes = ['system-notification-stack'];
  if (withPreview) classes.push('with-preview');
  if (withProgress) classes.push('with-progress');
  return (
    <section className={classes.join(' ')} aria-label="系统通知">
      {toasts.map((toast) => (
        <div key={toast.id} className={`system-notification-toast system-notification-toast--${toast.kind}`}>
          <button type="button" className="system-notification-main" onClick={() => onAct(toast)}>
            <span className="system-notification-icon">
              <KindIcon kind={toast.kind} />
            </span>
            <span className="system-notification-copy">
              <span className="system-notification-title">{toast.title}</span>
              <span className="system-notification-body">{shortenBody(toast.body, toast.kind)}</span>
            </span>
          </button>
          <button
            type="button"
            className="system-notification-dismiss"
            title="关闭"
            aria-label="关闭"
            onClick={() => onDismiss(toast.id)}
          >
            <X size={14} aria-hidden="true" />
          </button>
        </div>
      ))}
    </section>
  );
}
