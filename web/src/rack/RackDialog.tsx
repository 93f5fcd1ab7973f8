// The rack dialog ("DAW 插件配置"): whether the two rack plug-ins are
// installed and connected, their installation, their folder, test tones, and
// the routing of every track to the rack.

import { AudioLines, CircleHelp, Download, FolderOpen, RefreshCw, Volume2 } from 'lucide-react';
import { useCallback, useEffect, useRef, useState } from 'react';
import { invokeCommand } from '../bridge/bridge';
import { messageOf } from '../stores/failure';
import { DialogHeader, DialogLayer } from '../views/WindowTitleBar';
import {
  connectionLabel,
  rackInstallButtonLabel,
  rackInstallState,
  rackTrackVersion,
  testToneNotice,
  type VocalRackStatus,
} from './rackRules';
import '../settings/settings.css';

/** A test tone keeps the buttons disabled this long after its command returned. */
export const TEST_TONE_SETTLE_MS = 700;

export const RACK_HELP =
  '若播放一顿一顿：请把 DAW 缓冲调到 512 或 1024，确认已同时挂载「Moravel人声 + Moravel伴奏」，并尽量少拖动进度条。设置 → 运行日志可复制含机架诊断信息。';

export interface RackDialogProps {
  open: boolean;
  inPage?: boolean;
  onClose: () => void;
  onSave: () => Promise<void>;
  onNotice: (text: string) => void;
}

export function RackDialog(props: RackDialogProps) {
  const { open } = props;
  const [status, setStatus] = useState<VocalRackStatus | null>(null);
  const [busy, setBusy] = useState(false);
  const [saving, setSaving] = useState(false);
  // One action at a time, also between a click and the render that disables the buttons.
  const running = useRef(false);
  const issued = useRef(0);
  const live = useRef(false);

  /** Reads the status afresh; answers it (none when it cannot be read). */
  const fetchStatus = useCallback(async (): Promise<VocalRackStatus | null> => {
    const request = ++issued.current;
    let next: VocalRackStatus | null = null;
    try {
      next = await invokeCommand<VocalRackStatus>('vocal_rack_status');
    } catch {
      // shown as no status
    }
    if (live.current && request === issued.current) setStatus(next);
    return next;
  }, []);

  useEffect(() => {
    if (!open) return;
    live.current = true;
    void fetchStatus();
    return () => {
      live.current = false;
    };
  }, [open, fetchStatus]);

  if (!open) return null;

  const exclusive = async (work: () => Promise<void>, settleMs = 0) => {
    if (running.current) return;
    running.current = true;
    setBusy(true);
    try {
      await work();
    } finally {
      const release = () => {
        running.current = false;
        if (live.current) setBusy(false);
      };
      if (settleMs > 0) setTimeout(release, settleMs);
      else release();
    }
  };

  const install = () =>
    exclusive(async () => {
      try {
        const next = await invokeCommand<VocalRackStatus>('vocal_rack_install');
        issued.current += 1; // a status read still on its way is older than this answer
        if (live.current) setStatus(next);
        props.onNotice(next.message || '插件已安装');
      } catch (error) {
        props.onNotice(messageOf(error) || '安装插件失败');
        await fetchStatus();
      }
    });

  const openDir = async () => {
    try {
      await invokeCommand('vocal_rack_open_dir');
    } catch (error) {
      props.onNotice(messageOf(error) || '打开插件目录失败');
    }
  };

  const testTone = (track: 'vocal' | 'accompaniment', frequencyHz: number) =>
    exclusive(async () => {
      try {
        await invokeCommand('vocal_rack_test_tone_track', { track, frequencyHz });
        props.onNotice(testToneNotice(track, await fetchStatus()));
      } catch (error) {
        props.onNotice(messageOf(error) || '机架测试音失败');
      }
    }, TEST_TONE_SETTLE_MS);

  const complete = async () => {
    if (saving) return;
    setSaving(true);
    try {
      await props.onSave();
      props.onClose();
    } catch {
      // the save reported its own failure; the dialog stays open
    } finally {
      if (live.current) setSaving(false);
    }
  };

  const tracks = status?.tracks ?? [];
  const connected = Boolean(status?.connected);

  return (
    <DialogLayer inPage={props.inPage} onBackdrop={props.onClose} className="rack-dialog" label="DAW 插件配置">
      <DialogHeader
        icon={AudioLines}
        title="DAW 插件配置"
        onClose={props.onClose}
        titleExtra={
          <span className="help-mark" title={RACK_HELP} aria-label={RACK_HELP} tabIndex={0}>
            <CircleHelp size={14} aria-hidden="true" />
          </span>
        }
      />
      <div className="dialog-body rack-body">
        <div className="rack-summary">
          <div className="rack-summary-item">
            <span className="rack-summary-key">安装状态</span>
            <span className="rack-summary-value rack-install-state">{rackInstallState(status)}</span>
          </div>
          <div className="rack-summary-item">
            <span className="rack-summary-key">连接状态</span>
            <span className={`rack-summary-value rack-connection ${connected ? 'connected' : 'disconnected'}`}>
              {connectionLabel(connected)}
            </span>
          </div>
        </div>
        {tracks.length > 0 ? (
          <table className="rack-table">
            <thead>
              <tr>
                <th>轨道</th>
                <th>安装状态</th>
                <th>版本</th>
                <th>连接状态</th>
              </tr>
            </thead>
            <tbody>
              {tracks.map((track) => (
                <tr key={track.track} data-track={track.track}>
                  <td>{track.displayName}</td>
                  <td className={track.installed ? 'installed' : 'missing'}>{track.installed ? '已安装' : '未安装'}</td>
                  <td>{rackTrackVersion(track)}</td>
                  <td className={track.connected ? 'connected' : 'disconnected'}>{connectionLabel(track.connected)}</td>
                </tr>
              ))}
            </tbody>
          </table>
        ) : null}
        <section className="rack-section">
          <h3 className="rack-section-title">Moravel DAW 插件 (仅插件输出)</h3>
          <p className="rack-section-text">人声挂载“Moravel人声”插件，伴奏/原唱挂载“Moravel伴奏”插件。</p>
          <div className="rack-group">
            <div className="rack-group-title">插件管理</div>
            <div className="settings-actions">
              <button type="button" className="settings-btn is-primary" disabled={busy} onClick={() => void install()}>
                <Download size={14} aria-hidden="true" />
                {rackInstallButtonLabel(status)}
              </button>
              <button type="button" className="settings-btn" disabled={busy} onClick={() => void openDir()}>
                <FolderOpen size={14} aria-hidden="true" />
                打开插件目录
              </button>
            </div>
          </div>
          <div className="rack-group">
            <div className="rack-group-title">诊断与测试</div>
            <div className="settings-actions">
              <button type="button" className="settings-btn" disabled={busy} onClick={() => void testTone('vocal', 880)}>
                <Volume2 size={14} aria-hidden="true" />
                人声测试音
              </button>
              <button
                type="button"
                className="settings-btn"
                disabled={busy}
                onClick={() => void testTone('accompaniment', 523)}
              >
                <Volume2 size={14} aria-hidden="true" />
                伴奏测试音
              </button>
              <button type="button" className="settings-btn" disabled={busy} onClick={() => void fetchStatus()}>
                <RefreshCw size={14} aria-hidden="true" />
                刷新状态
              </button>
            </div>
          </div>
        </section>
      </div>
      <footer className="dialog-footer">
        <button type="button" className="settings-btn is-primary complete-btn" disabled={saving} onClick={() => void complete()}>
          完成
        </button>
      </footer>
    </DialogLayer>
  );
}
