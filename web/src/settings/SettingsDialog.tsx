// The settings dialog: notification switches, the download cache and the
// local song folder, and the local conversion runtime. The window (or the main
// window's in-page layer in browser preview) supplies the actions; the dialog
// asks the yes/no questions and turns each outcome into a notice.

import { Settings } from 'lucide-react';
import { useRef } from 'react';
import { chooseCacheFolder } from '../bridge/bridge';
import { messageOf } from '../stores/failure';
import type { AppConfig, CacheInfo } from '../types';
import { DialogHeader, DialogLayer } from '../views/WindowTitleBar';
import { askYesNo } from './askYesNo';
import {
  CLEAR_CACHE_QUESTION,
  UNINSTALL_RUNTIME_QUESTION,
  cacheDescription,
  canUninstallRuntime,
  runtimeStateText,
} from './settingsRules';
import './settings.css';

export interface SettingsDialogProps {
  open: boolean;
  /** In a window of its own the dialog fills it; in a page it floats over a backdrop. */
  inPage?: boolean;
  config: AppConfig | null;
  cacheInfo: CacheInfo | null;
  cacheBusy: boolean;
  localRuntimeReady: boolean;
  runtimeAssetsPresent: boolean;
  runtimeUninstallBusy: boolean;
  messageNotificationEnabled: boolean;
  messageNotificationSoundEnabled: boolean;
  onClose: () => void;
  onChooseLibrary: () => void | Promise<void>;
  onSetCachePath: (path: string) => Promise<unknown>;
  onOpenCacheDir: () => Promise<unknown>;
  onClearCache: () => Promise<unknown>;
  onRuntimeDownload: () => void;
  onUninstallRuntime: () => Promise<unknown>;
  onMessageNotificationChange: (on: boolean) => void;
  onMessageNotificationSoundChange: (on: boolean) => void;
  onNotice: (text: string) => void;
}

/** The failure's own message (a native refusal explains itself), else the action's text. */
const failureNotice = (error: unknown, fallback: string) => messageOf(error) || fallback;

function Switch({ on, disabled, label, onToggle }: { on: boolean; disabled?: boolean; label: string; onToggle: () => void }) {
  return (
    <button
      type="button"
      role="switch"
      aria-checked={on}
      aria-label={label}
      className={on ? 'settings-switch is-on' : 'settings-switch'}
      disabled={disabled}
      onClick={onToggle}
    >
      <span className="settings-switch-knob" aria-hidden="true" />
    </button>
  );
}

export function SettingsDialog(props: SettingsDialogProps) {
  const { open, config, cacheInfo, cacheBusy, localRuntimeReady, runtimeAssetsPresent, runtimeUninstallBusy } = props;
  // Deleting actions run at most once at a time, whatever the render timing of the busy flags.
  const running = useRef({ cache: false, uninstall: false });
  if (!open) return null;

  const guarded = async (key: 'cache' | 'uninstall', work: () => Promise<void>) => {
    if (running.current[key]) return;
    running.current[key] = true;
    try {
      await work();
    } finally {
      running.current[key] = false;
    }
  };

  const chooseCache = () =>
    guarded('cache', async () => {
      let path: string | null;
      try {
        path = await chooseCacheFolder();
      } catch (error) {
        props.onNotice(failureNotice(error, '更新缓存目录失败'));
        return;
      }
      if (!path) return;
      try {
        await props.onSetCachePath(path);
        props.onNotice('下载缓存目录已更新');
      } catch (error) {
        props.onNotice(failureNotice(error, '更新缓存目录失败'));
      }
    });

  const restoreDefault = () =>
    guarded('cache', async () => {
      try {
        await props.onSetCachePath('');
        props.onNotice('已恢复默认下载缓存目录');
      } catch (error) {
        props.onNotice(failureNotice(error, '恢复默认目录失败'));
      }
    });

  const openCache = async () => {
    try {
      await props.onOpenCacheDir();
    } catch (error) {
      props.onNotice(failureNotice(error, '打开缓存目录失败'));
    }
  };

  const clearCache = () =>
    guarded('cache', async () => {
      if (!askYesNo(CLEAR_CACHE_QUESTION)) return;
      try {
        await props.onClearCache();
        props.onNotice('下载缓存已清理');
      } catch (error) {
        props.onNotice(failureNotice(error, '清理缓存失败'));
      }
    });

  const uninstall = () =>
    guarded('uninstall', async () => {
      if (!askYesNo(UNINSTALL_RUNTIME_QUESTION)) return;
      try {
        await props.onUninstallRuntime();
      } catch (error) {
        props.onNotice(failureNotice(error, '卸载本地转换环境失败'));
      }
    });

  const cacheDisabled = cacheBusy;
  const sound = props.messageNotificationSoundEnabled;
  const popups = props.messageNotificationEnabled;

  return (
    <DialogLayer inPage={props.inPage} onBackdrop={props.onClose} className="settings-dialog" label="设置">
      <DialogHeader icon={Settings} title="设置" onClose={props.onClose} />
      <div className="settings-body">
        <section className="settings-section">
          <h3 className="settings-section-title">通用设置</h3>
          <div className="settings-row">
            <div className="settings-row-text">
              <div className="settings-row-label">消息弹窗</div>
              <div className="settings-row-description">有新消息或任务完成时在右下角弹出通知</div>
            </div>
            <Switch on={popups} label="消息弹窗" onToggle={() => props.onMessageNotificationChange(!popups)} />
          </div>
          <div className={popups ? 'settings-row' : 'settings-row is-disabled'}>
            <div className="settings-row-text">
              <div className="settings-row-label">系统提示音</div>
              <div className="settings-row-description">收到通知时播放提示音</div>
            </div>
            <Switch
              on={sound}
              disabled={!popups}
              label="系统提示音"
              onToggle={() => props.onMessageNotificationSoundChange(!sound)}
            />
          </div>
        </section>
        <hr className="settings-divider" />
        <section className="settings-section">
          <h3 className="settings-section-title">存储与曲库</h3>
          <div className="settings-block" data-setting="cache">
            <div className="settings-row-label">下载缓存目录</div>
            <div className="settings-row-description">{cacheDescription(cacheInfo)}</div>
            <div className="settings-path">
              <span className="settings-path-text" title={cacheInfo?.path ?? ''}>
                {cacheInfo?.path || '加载中...'}
              </span>
              {cacheInfo?.isDefault ? <span className="settings-badge">默认</span> : null}
            </div>
            <div className="settings-actions">
              <button type="button" className="settings-btn" disabled={cacheDisabled} onClick={() => void chooseCache()}>
                选择目录
              </button>
              <button
                type="button"
                className="settings-btn"
                disabled={cacheDisabled || cacheInfo?.isDefault === true}
                onClick={() => void restoreDefault()}
              >
                恢复默认
              </button>
              <button type="button" className="settings-btn" disabled={cacheDisabled} onClick={() => void openCache()}>
                打开目录
              </button>
              <button
                type="button"
                className="settings-btn is-danger"
                disabled={cacheDisabled}
                onClick={() => void clearCache()}
              >
                清理缓存
              </button>
            </div>
          </div>
          <div className="settings-block" data-setting="library">
            <div className="settings-row-label">本地歌单目录</div>
            <div className="settings-row-description">扫描并加载本地音频文件</div>
            <div className="settings-path">
              <span className="settings-path-text" title={config?.library_path ?? ''}>
                {config?.library_path || '尚未配置'}
              </span>
            </div>
            <div className="settings-actions">
              <button type="button" className="settings-btn" onClick={() => void props.onChooseLibrary()}>
                选择目录
              </button>
            </div>
          </div>
        </section>
        <hr className="settings-divider" />
        <section className="settings-section">
          <h3 className="settings-section-title">音色转换环境</h3>
          <div className="settings-block" data-setting="runtime">
            <div className="settings-row-label">本地转换环境</div>
            <div className="settings-row-description">
              用于本机音色转换。未配置时将自动使用云端转换。 (当前状态: {runtimeStateText(localRuntimeReady, runtimeAssetsPresent)})
            </div>
            <div className="settings-actions">
              <button
                type="button"
                className="settings-btn is-primary"
                disabled={runtimeUninstallBusy}
                onClick={props.onRuntimeDownload}
              >
                配置本地环境
              </button>
              <button
                type="button"
                className="settings-btn is-danger"
                disabled={!canUninstallRuntime(localRuntimeReady, runtimeAssetsPresent, runtimeUninstallBusy)}
                onClick={() => void uninstall()}
              >
                {runtimeUninstallBusy ? '卸载中' : '卸载环境'}
              </button>
            </div>
          </div>
        </section>
      </div>
    </DialogLayer>
  );
}
