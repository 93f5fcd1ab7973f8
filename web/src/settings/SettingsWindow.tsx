// The settings window: the settings dialog, always open, with its actions
// backed by the native commands. Every change it makes is announced to the
// main window with "settings://changed".

import { useEffect, useState } from 'react';
import { chooseLibraryFolder, closeCurrentWindow, closeWindow, invokeCommand, openWindow } from '../bridge/bridge';
import { messageOf } from '../stores/failure';
import type { AppConfig, CacheInfo, RuntimeDownloadStatus } from '../types';
import {
  readMessageNotifyEnabled,
  readMessageNotifySound,
  soundNotice,
  writeMessageNotifyEnabled,
  writeMessageNotifySound,
} from './notifyToggles';
import { SettingsDialog } from './SettingsDialog';
import { emitSettingsChanged } from './settingsEvents';
import { useBusy } from './useBusy';
import { useWindowNotice, WindowNotice } from './WindowNotice';

export function SettingsWindow() {
  const [config, setConfig] = useState<AppConfig | null>(null);
  const [cacheInfo, setCacheInfo] = useState<CacheInfo | null>(null);
  const [cacheBusy, whileCacheBusy] = useBusy();
  const [runtimeReady, setRuntimeReady] = useState(false);
  const [assetsPresent, setAssetsPresent] = useState(false);
  const [uninstallBusy, whileUninstalling] = useBusy();
  const [popups, setPopups] = useState(readMessageNotifyEnabled);
  const [sound, setSound] = useState(readMessageNotifySound);
  const [notice, showNotice] = useWindowNotice();

  useEffect(() => {
    let live = true;
    Promise.all([
      invokeCommand<AppConfig>('config_get'),
      invokeCommand<CacheInfo>('cache_get_info'),
      invokeCommand<RuntimeDownloadStatus>('rvc_get_runtime_download_status', { probeRemote: false }),
      invokeCommand<boolean>('rvc_runtime_assets_present'),
    ]).then(
      ([loadedConfig, info, status, assets]) => {
        if (!live) return;
        setConfig(loadedConfig);
        setCacheInfo(info);
        setRuntimeReady(Boolean(status?.localReady));
        setAssetsPresent(Boolean(assets));
      },
      (error) => {
        console.error('设置窗加载失败', error);
        if (live) showNotice(messageOf(error) || '加载设置失败');
      },
    );
    return () => {
      live = false;
    };
  }, [showNotice]);

  const chooseLibrary = async () => {
    try {
      const path = await chooseLibraryFolder();
      if (!path) return;
      await invokeCommand('library_scan', { path });
      setConfig(await invokeCommand<AppConfig>('config_get'));
      await emitSettingsChanged('library');
      showNotice('本地歌单目录已更新');
    } catch (error) {
      showNotice(messageOf(error) || '更新歌单目录失败');
    }
  };

  const setCachePath = (path: string) =>
    whileCacheBusy(async () => {
      const info = await invokeCommand<CacheInfo>('cache_set_path', { path });
      setCacheInfo(info);
      setConfig(await invokeCommand<AppConfig>('config_get'));
      await emitSettingsChanged('cache');
    });

  const clearCache = () =>
    whileCacheBusy(async () => {
      setCacheInfo(await invokeCommand<CacheInfo>('cache_clear'));
      await emitSettingsChanged('cache-clear');
    });

  const uninstallRuntime = () =>
    whileUninstalling(async () => {
      try {
        const status = await invokeCommand<RuntimeDownloadStatus>('rvc_uninstall_runtime');
        setRuntimeReady(Boolean(status?.localReady));
        setAssetsPresent(false);
        await emitSettingsChanged('runtime-uninstall');
        showNotice('本地转换环境已卸载');
      } catch (error) {
        showNotice(messageOf(error) || '卸载失败');
      }
    });

  // The runtime window is asked for before this window closes itself (its page ends with it).
  const runtimeDownload = () => {
    void openWindow('runtime-download').then(() => closeWindow('settings'));
  };

  const changePopups = (on: boolean) => {
    writeMessageNotifyEnabled(on);
    setPopups(on);
    void emitSettingsChanged('message-notification', { messageNotificationEnabled: on });
    showNotice(on ? '消息弹窗已开启（主窗将立刻提示）' : '消息弹窗已关闭');
  };

  const changeSound = (on: boolean) => {
    writeMessageNotifySound(on);
    setSound(on);
    void emitSettingsChanged('message-notification-sound', { messageNotificationSoundEnabled: on });
    showNotice(soundNotice(on));
  };

  return (
    <div className="window-view settings-window" data-view="settings">
      <WindowNotice text={notice}>
        <SettingsDialog
          open
          config={config}
          cacheInfo={cacheInfo}
          cacheBusy={cacheBusy}
          localRuntimeReady={runtimeReady}
          runtimeAssetsPresent={assetsPresent}
          runtimeUninstallBusy={uninstallBusy}
          messageNotificationEnabled={popups}
          messageNotificationSoundEnabled={sound}
          onClose={() => void closeCurrentWindow()}
          onChooseLibrary={chooseLibrary}
          onSetCachePath={setCachePath}
          onOpenCacheDir={() => invokeCommand('cache_open_dir')}
          onClearCache={clearCache}
          onRuntimeDownload={runtimeDownload}
          onUninstallRuntime={uninstallRuntime}
          onMessageNotificationChange={changePopups}
          onMessageNotificationSoundChange={changeSound}
          onNotice={showNotice}
        />
      </WindowNotice>
    </div>
  );
}
