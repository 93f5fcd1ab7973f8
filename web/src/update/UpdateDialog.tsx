// The update dialog: what the check found, the download and install progress,
// and the buttons to re-check, install or close. Shown in the update window
// (and in-page in browser preview mode).

import { Download, RefreshCw, X } from 'lucide-react';
import type { MouseEvent } from 'react';
import { dragRegionProps } from '../views/WindowTitleBar';
import type { UpdateStatus } from '../stores/updateStore';
import type { UpdateOffer, UpdateProgress } from './updater';
import './update.css';

export interface UpdateDialogProps {
  open: boolean;
  update: UpdateOffer | null;
  status: UpdateStatus;
  progress: UpdateProgress | null;
  error: string;
  onClose: () => void;
  onRefresh: () => void;
  onInstall: () => void;
}

const pad = (n: number) => String(n).padStart(2, '0');

/** The offer's date as local "YYYY/MM/DD HH:mm" (zh-CN); empty when absent or invalid. */
export function offerDateText(date: string | null | undefined): string {
  if (!date) return '';
  const ms = Date.parse(date);
  if (!Number.isFinite(ms)) return '';
  const d = new Date(ms);
  return `${d.getFullYear()}/${pad(d.getMonth() + 1)}/${pad(d.getDate())} ${pad(d.getHours())}:${pad(d.getMinutes())}`;
}

export function UpdateDialog({ open, update, status, progress, error, onClose, onRefresh, onInstall }: UpdateDialogProps) {
  if (!open) return null;
  const busy = status === 'checking' || status === 'downloading' || status === 'installing';
  const transferring = status === 'downloading' || status === 'installing';
  const showOffer = update !== null && status !== 'latest';
  const showErrorLine = error !== '' && (status !== 'error' || showOffer);

  const onBackdrop = (event: MouseEvent) => {
    if (event.target === event.currentTarget && !busy) onClose();
  };

  let body;
  if (showOffer && update) {
    const dateText = offerDateText(update.date);
    const percent = progress?.percent ?? null;
    body = (
      <div className="update-offer">
        <div className="update-headline">
          <span className="update-headline-label">发现新版本</span>
          <span className="update-version">{update.version}</span>
        </div>
        <div className="update-meta">
          <span>当前 {update.currentVersion}</span>
          {dateText ? <span>{dateText}</span> : null}
        </div>
        <pre className="update-notes">{(update.body ?? '').trim() || '本次更新未填写说明。'}</pre>
        {transferring ? (
          <div className="update-progress" role="status">
            <div className="update-progress-row">
              <span>{status === 'installing' ? '正在安装' : '正在下载'}</span>
              <span className="update-progress-percent">{percent === null ? '--' : `${percent}%`}</span>
            </div>
            <div className="update-progress-track">
              <div className="update-progress-bar" style={{ width: `${percent === null ? 18 : percent}%` }} />
            </div>
          </div>
        ) : null}
      </div>
    );
  } else if (status === 'checking') {
    body = <UpdateState title="正在检查更新…" detail="请稍候" />;
  } else if (status === 'latest') {
    body = <UpdateState title="当前已是最新版本" detail="无需更新，可稍后再次检查。" />;
  } else if (status === 'error') {
    body = <UpdateState title="检查更新失败" detail={error || '请稍后重试'} />;
  } else {
    body = null;
  }

  return (
    <div className="modal-layer update-layer" onMouseDown={onBackdrop}>
      <div className="update-dialog modal-dialog" role="dialog" aria-modal="true" aria-label="软件更新">
        <header className="update-header" {...dragRegionProps}>
          <span className="update-title">软件更新</span>
          <button
            type="button"
            className="update-icon-btn"
            title="重新检查"
            aria-label="重新检查"
            disabled={busy}
            onClick={onRefresh}
          >
            <RefreshCw size={15} aria-hidden="true" className={status === 'checking' ? 'is-spinning' : undefined} />
          </button>
          <button type="button" className="update-icon-btn" title="关闭" aria-label="关闭" disabled={busy} onClick={onClose}>
            <X size={16} aria-hidden="true" />
          </button>
        </header>
        <div className="update-body">{body}</div>
        {showErrorLine ? (
          <p className="message-error" role="alert">
            {error}
          </p>
        ) : null}
        <footer className="update-footer">
          <button type="button" className="update-secondary-btn" disabled={transferring} onClick={onClose}>
            {showOffer ? '稍后' : '关闭'}
          </button>
          {showOffer ? (
            <button type="button" className="update-primary-btn" disabled={busy} onClick={onInstall}>
              <Download size={15} aria-hidden="true" />
              {status === 'downloading' ? '下载中' : status === 'installing' ? '安装中' : '立即更新'}
            </button>
          ) : (
            <button type="button" className="update-primary-btn" disabled={busy} onClick={onRefresh}>
              <RefreshCw size={15} aria-hidden="true" className={status === 'checking' ? 'is-spinning' : undefined} />
              {status === 'checking' ? '检查中' : '重新检查'}
            </button>
          )}
        </footer>
      </div>
    </div>
  );
}

function UpdateState({ title, detail }: { title: string; detail: string }) {
  return (
    <div className="update-state">
      <p className="update-state-title">{title}</p>
      <p className="update-state-detail">{detail}</p>
    </div>
  );
}
