// The runtime download dialog: where the local conversion runtime goes, the
// start of its download and installation, and its progress. While a download
// runs the dialog polls its status; a failed poll is shown and polling goes on,
// more slowly, until the download is no longer running.

import { CheckCircle2, Download, RefreshCw } from 'lucide-react';
import { useCallback, useEffect, useRef, useState } from 'react';
import { messageOf } from '../stores/failure';
import type { RuntimeDownloadStatus } from '../types';
import { DialogHeader, DialogLayer } from '../views/WindowTitleBar';
import {
  isActiveStatus,
  pollDelay,
  progressWidth,
  runtimeBusy,
  runtimeButtons,
  showsProgress,
  showsRemoteHint,
} from './runtimeRules';
import '../settings/settings.css';

export interface RuntimeDownloadDialogProps {
  open: boolean;
  /** In a window of its own the dialog fills it; in a page a press on the backdrop may close it. */
  inPage?: boolean;
  onClose: () => void;
  onProbe: () => Promise<RuntimeDownloadStatus>;
  onStart: () => Promise<RuntimeDownloadStatus>;
  onStatusChange: (status: RuntimeDownloadStatus) => void;
  onNotice: (text: string) => void;
}

interface Polling {
  active: boolean;
  failures: number;
  timer: ReturnType<typeof setTimeout> | undefined;
}

export function RuntimeDownloadDialog(props: RuntimeDownloadDialogProps) {
  const { open } = props;
  const [status, setStatus] = useState<RuntimeDownloadStatus | null>(null);
  const [inFlight, setInFlight] = useState(false);
  const [error, setError] = useState('');
  const polling = useRef<Polling>({ active: false, failures: 0, timer: undefined });
  // Answers are applied only for the newest request: an older answer never replaces a newer one.
  const issued = useRef(0);
  const live = useRef(false);
  const callbacks = useRef(props);
  callbacks.current = props;

  const stopPolling = useCallback(() => {
    polling.current.active = false;
    polling.current.failures = 0;
    clearTimeout(polling.current.timer);
  }, []);

  const accept = useCallback((request: number, next: RuntimeDownloadStatus) => {
    if (!live.current || request !== issued.current) return false;
    setStatus(next);
    callbacks.current.onStatusChange(next);
    return true;
  }, []);

  const refreshRef = useRef<(feedback: boolean) => Promise<void>>(async () => {});

  const startPolling = useCallback(() => {
    const p = polling.current;
    if (p.active) return;
    p.active = true;
    p.failures = 0;
    const schedule = (ms: number) => {
      p.timer = setTimeout(async () => {
        if (!p.active) return;
        await refreshRef.current(false);
        if (p.active) schedule(pollDelay(p.failures));
      }, ms);
    };
    schedule(pollDelay(0));
  }, []);

  const refresh = useCallback(
    async (feedback: boolean) => {
      const request = ++issued.current;
      if (feedback) {
        setInFlight(true);
        setError('');
      }
      try {
        const next = await callbacks.current.onProbe();
        if (!accept(request, next)) return;
        polling.current.failures = 0;
        if (isActiveStatus(next)) startPolling();
        else stopPolling();
        if (next.status === 'failed' && next.message) setError(next.message);
        else if (feedback || polling.current.active) setError('');
      } catch (failure) {
        if (!live.current || request !== issued.current) return;
        setError(messageOf(failure) || '检查运行环境失败');
        // A download in progress goes on without this window: keep asking, less often.
        if (polling.current.active) polling.current.failures += 1;
      } finally {
        if (feedback && live.current) setInFlight(false);
      }
    },
    [accept, startPolling, stopPolling],
  );
  refreshRef.current = refresh;

  useEffect(() => {
    if (!open) return;
    live.current = true;
    void refresh(true);
    return () => {
      live.current = false;
      stopPolling();
    };
  }, [open, refresh, stopPolling]);

  const start = async () => {
    if (runtimeBusy(status, inFlight)) return;
    const request = ++issued.current;
    setInFlight(true);
    setError('');
    try {
      const next = await callbacks.current.onStart();
      if (!accept(request, next)) return;
      if (isActiveStatus(next)) {
        callbacks.current.onNotice('已开始配置，进度可在本窗口与「运行日志」中查看');
        startPolling();
      } else if (next.status === 'failed') {
        setError(next.message || '远端资源未就绪');
      } else if (next.status === 'succeeded') {
        callbacks.current.onNotice('本地转换环境已就绪');
      }
    } catch (failure) {
      if (!live.current) return;
      setError(messageOf(failure) || '启动下载失败');
      stopPolling();
      void refresh(false);
    } finally {
      if (live.current) setInFlight(false);
    }
  };

  if (!open) return null;
  const buttons = runtimeButtons(status, inFlight);
  const busy = runtimeBusy(status, inFlight);

  return (
    <DialogLayer inPage={props.inPage} onBackdrop={props.inPage && !busy ? props.onClose : undefined} className="runtime-download-dialog" label="配置本地转换环境">
      <DialogHeader
        icon={Download}
        title="配置本地转换环境"
        onClose={props.onClose}
        actions={
          <button
            type="button"
            className="titlebar-icon"
            title="刷新状态"
            aria-label="刷新状态"
            disabled={buttons.refreshDisabled}
            onClick={() => void refresh(true)}
          >
            <RefreshCw size={15} aria-hidden="true" className={inFlight ? 'is-spinning' : undefined} />
          </button>
        }
      />
      <div className="dialog-body runtime-download-body">
        <div className="runtime-download-line">
          <span className="runtime-download-key">目标目录</span>
          <span className="runtime-download-value" title={status?.runtimeDir ?? ''}>
            {status ? status.runtimeDir : '读取中…'}
          </span>
        </div>
        {status?.selectedVariant ? (
          <div className="runtime-download-line">
            <span className="runtime-download-key">选用变体</span>
            <span className="runtime-download-value">{status.selectedVariant}</span>
          </div>
        ) : null}
        {status && showsProgress(status) ? (
          <div className="update-progress">
            <div className="update-progress-text">
              <span className="update-progress-message">{status.message || '处理中'}</span>
              <span className="update-progress-value">{`${Math.round(status.progress)}%`}</span>
            </div>
            <div className="update-progress-track">
              <div className="update-progress-bar" style={{ width: `${progressWidth(status)}%` }} />
            </div>
          </div>
        ) : null}
        {showsRemoteHint(status) && !error ? (
          <p className="runtime-download-hint">云端的运行环境资源暂未就绪，请稍后再试。</p>
        ) : null}
        {status?.localReady ? (
          <p className="runtime-download-ok">
            <CheckCircle2 size={15} aria-hidden="true" />
            本地转换环境已就绪。
          </p>
        ) : null}
        {error ? (
          <p className="runtime-logs-error" role="alert">
            {error}
          </p>
        ) : null}
      </div>
      <footer className="dialog-footer">
        <button type="button" className="settings-btn" onClick={props.onClose}>
          {buttons.closeLabel}
        </button>
        <button
          type="button"
          className="settings-btn is-primary update-primary-btn"
          disabled={buttons.primaryDisabled}
          onClick={() => void start()}
        >
          {buttons.primaryLabel}
        </button>
      </footer>
    </DialogLayer>
  );
}
