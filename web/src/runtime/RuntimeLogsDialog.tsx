// The runtime logs dialog: the tails of the program's logs and the rack ring
// probe as one text, which it copies and whose folder it opens.

import { Copy, FolderOpen, RefreshCw, ScrollText } from 'lucide-react';
import { useCallback, useEffect, useRef, useState } from 'react';
import { messageOf } from '../stores/failure';
import type { RuntimeLogs } from '../types';
import { DialogHeader, DialogLayer } from '../views/WindowTitleBar';
import '../settings/settings.css';

export interface RuntimeLogsDialogProps {
  open: boolean;
  inPage?: boolean;
  onClose: () => void;
  onRead: () => Promise<RuntimeLogs>;
  onOpenDir: () => Promise<string>;
  onNotice: (text: string) => void;
}

/** Puts text on the system clipboard through the page; false when the web view refuses. */
export async function copyText(text: string): Promise<boolean> {
  try {
    if (navigator.clipboard && typeof navigator.clipboard.writeText === 'function') {
      await navigator.clipboard.writeText(text);
      return true;
    }
  } catch {
    // fall through to the selection copy
  }
  const area = document.createElement('textarea');
  area.value = text;
  area.setAttribute('readonly', '');
  area.style.position = 'fixed';
  area.style.opacity = '0';
  document.body.appendChild(area);
  try {
    area.select();
    return document.execCommand('copy');
  } catch {
    return false;
  } finally {
    area.remove();
  }
}

export function RuntimeLogsDialog(props: RuntimeLogsDialogProps) {
  const { open } = props;
  const [reading, setReading] = useState(false);
  const [error, setError] = useState('');
  const [logs, setLogs] = useState<RuntimeLogs | null>(null);
  const issued = useRef(0);
  const callbacks = useRef(props);
  callbacks.current = props;

  const read = useCallback(async () => {
    const request = ++issued.current;
    setReading(true);
    setError('');
    try {
      const next = await callbacks.current.onRead();
      if (request === issued.current) setLogs(next);
    } catch (failure) {
      if (request === issued.current) setError(messageOf(failure) || '读取运行日志失败');
    } finally {
      if (request === issued.current) setReading(false);
    }
  }, []);

  useEffect(() => {
    if (!open) return;
    void read();
    return () => {
      issued.current += 1; // answers after closing are dropped
    };
  }, [open, read]);

  if (!open) return null;

  const copy = async () => {
    const content = logs?.content ?? '';
    if (!content.trim()) {
      props.onNotice('暂无日志可复制');
      return;
    }
    props.onNotice((await copyText(content)) ? '日志已复制到剪贴板' : '复制失败，请手动选择文本');
  };

  const openDir = async () => {
    try {
      const path = await props.onOpenDir();
      props.onNotice(`已打开日志目录：${path}`);
    } catch (failure) {
      setError(messageOf(failure) || '打开日志目录失败');
    }
  };

  let body = '暂无日志';
  if (reading && !logs) body = '正在读取日志...';
  else if (logs?.content) body = logs.content;

  return (
    <DialogLayer inPage={props.inPage} onBackdrop={props.inPage ? props.onClose : undefined} className="runtime-logs-dialog" label="运行日志">
      <DialogHeader
        icon={ScrollText}
        title="运行日志"
        onClose={props.onClose}
        actions={
          <>
            <button type="button" className="dialog-header-btn" disabled={reading} onClick={() => void copy()}>
              <Copy size={14} aria-hidden="true" />
              复制
            </button>
            <button type="button" className="dialog-header-btn" disabled={reading} onClick={() => void openDir()}>
              <FolderOpen size={14} aria-hidden="true" />
              打开目录
            </button>
            <button type="button" className="dialog-header-btn" disabled={reading} onClick={() => void read()}>
              <RefreshCw size={14} aria-hidden="true" className={reading ? 'is-spinning' : undefined} />
              刷新
            </button>
          </>
        }
      />
      <div className="runtime-logs-meta">{logs ? `${logs.logsDir} · 已含 client / sidecar / 机架 VST` : '日志目录待加载'}</div>
      <pre className="runtime-logs-body">{body}</pre>
      {error ? (
        <p className="runtime-logs-error" role="alert">
          {error}
        </p>
      ) : null}
    </DialogLayer>
  );
}
