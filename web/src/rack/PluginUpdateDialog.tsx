// The plug-in update dialog: the version of each rack plug-in in the program,
// in the user's and in the system's plug-in folder, and a one-click install.

import { PackageCheck, RefreshCw } from 'lucide-react';
import { useCallback, useEffect, useRef, useState } from 'react';
import { appVersion, invokeCommand, isDesktop } from '../bridge/bridge';
import { APP_VERSION } from '../config';
import { messageOf } from '../stores/failure';
import { DialogHeader, DialogLayer } from '../views/WindowTitleBar';
import {
  PLUGIN_HOST_WARNING,
  PLUGIN_MISSING_WARNING,
  pluginTrackState,
  pluginUpdateButtonLabel,
  pluginUpdateSummary,
  pluginVersionLabel,
  pluginsCurrent,
  programVersionText,
  type VocalRackStatus,
} from './rackRules';
import '../settings/settings.css';

export interface PluginUpdateDialogProps {
  open: boolean;
  inPage?: boolean;
  onClose: () => void;
}

export function PluginUpdateDialog({ open, inPage, onClose }: PluginUpdateDialogProps) {
  const [clientVersion, setClientVersion] = useState(APP_VERSION);
  const [status, setStatus] = useState<VocalRackStatus | null>(null);
  const [checking, setChecking] = useState(false);
  const [installing, setInstalling] = useState(false);
  const [error, setError] = useState('');
  const issued = useRef(0);
  const live = useRef(false);
  const installRunning = useRef(false);

  const check = useCallback(async () => {
    const request = ++issued.current;
    setChecking(true);
    setError('');
    try {
      const next = await invokeCommand<VocalRackStatus>('vocal_rack_status');
      if (live.current && request === issued.current) setStatus(next);
    } catch (failure) {
      if (live.current && request === issued.current) setError(messageOf(failure) || '插件版本检查失败');
    } finally {
      if (live.current && request === issued.current) setChecking(false);
    }
  }, []);

  useEffect(() => {
    if (!open) return;
    live.current = true;
    void check();
    if (isDesktop()) {
      void appVersion().then((version) => {
        if (live.current && version) setClientVersion(version);
      });
    }
    return () => {
      live.current = false;
    };
  }, [open, check]);

  if (!open) return null;
  const busy = checking || installing;
  const current = pluginsCurrent(status);

  const install = async () => {
    if (installRunning.current || busy) return;
    installRunning.current = true;
    setInstalling(true);
    setError('');
    try {
      const next = await invokeCommand<VocalRackStatus>('vocal_rack_install');
      issued.current += 1;
      if (!live.current) return;
      setStatus(next);
      if (next.updateRequired || !next.allInstalled) {
        setError(next.message || '插件更新后复检未通过，请关闭音频宿主后重试');
      }
    } catch (failure) {
      if (!live.current) return;
      setError(messageOf(failure) || '插件更新失败');
      void check();
    } finally {
      installRunning.current = false;
      if (live.current) setInstalling(false);
    }
  };

  const tracks = status?.tracks ?? [];
  const showTable = tracks.length > 0;
  const summaryClass = `plugin-update-summary ${current ? 'current' : 'required'}`;

  return (
    <DialogLayer inPage={inPage} onBackdrop={inPage && !busy ? onClose : undefined} className="plugin-update-dialog" label="插件更新">
      <DialogHeader
        icon={PackageCheck}
        title="插件更新"
        onClose={onClose}
        closeDisabled={busy}
        actions={
          <button type="button" className="dialog-header-btn" disabled={busy} onClick={() => void check()}>
            <RefreshCw size={14} aria-hidden="true" className={checking ? 'is-spinning' : undefined} />
            重新检查
          </button>
        }
      />
      <div className="dialog-body plugin-update-body">
        <div className={summaryClass}>
          <div className="plugin-update-summary-title">{pluginUpdateSummary(status, checking)}</div>
          <div className="plugin-update-summary-versions">
            {`客户端 v${clientVersion} · 随包插件 v${programVersionText(tracks)}`}
          </div>
        </div>
        {showTable ? (
          <table className="rack-table plugin-update-table">
            <thead>
              <tr>
                <th>插件</th>
                <th>随包</th>
                <th>用户目录</th>
                <th>系统目录</th>
                <th>状态</th>
              </tr>
            </thead>
            <tbody>
              {tracks.map((track) => {
                const state = pluginTrackState(track);
                return (
                  <tr key={track.track} data-track={track.track}>
                    <td>{track.displayName}</td>
                    <td>{pluginVersionLabel(true, track.bundledVersion)}</td>
                    <td>{pluginVersionLabel(track.userInstalled, track.userInstalledVersion)}</td>
                    <td>{pluginVersionLabel(track.systemInstalled, track.systemInstalledVersion)}</td>
                    <td className={state.className}>{state.text}</td>
                  </tr>
                );
              })}
            </tbody>
          </table>
        ) : !checking && !error ? (
          <p className="plugin-update-empty">未读取到插件状态</p>
        ) : null}
        {!current && status?.bundledPluginPresent ? <p className="plugin-update-warning">{PLUGIN_HOST_WARNING}</p> : null}
        {status && !status.bundledPluginPresent ? <p className="plugin-update-warning">{PLUGIN_MISSING_WARNING}</p> : null}
        {error ? (
          <p className="runtime-logs-error" role="alert">
            {error}
          </p>
        ) : null}
      </div>
      <footer className="dialog-footer">
        <button type="button" className="settings-btn" disabled={busy} onClick={onClose}>
          稍后
        </button>
        <button
          type="button"
          className="settings-btn is-primary update-primary-btn"
          disabled={!current && (busy || !status?.bundledPluginPresent)}
          onClick={() => (current ? onClose() : void install())}
        >
          {pluginUpdateButtonLabel(status, installing)}
        </button>
      </footer>
    </DialogLayer>
  );
}
