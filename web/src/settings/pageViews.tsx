// Browser preview mode: the settings, runtime and rack dialogs as in-page
// dialogs of the main window. There is no other window to tell, so each acts
// on the main window's own state: its app store, its runtime and cache flags,
// its notification switches and its notice.

import { chooseLibraryFolder, invokeCommand } from '../bridge/bridge';
import { showNotice, useFrameStore } from '../frame/frameStore';
import { openSubWindow } from '../frame/openings';
import type { WindowViewProps } from '../frame/registry';
import { useNotificationStore } from '../messages/notificationStore';
import { RackDialog } from '../rack/RackDialog';
import { RuntimeDownloadDialog } from '../runtime/RuntimeDownloadDialog';
import { RuntimeLogsDialog } from '../runtime/RuntimeLogsDialog';
import { currentAccessToken } from '../session/session';
import { useAppStore } from '../stores/appStore';
import { messageOf } from '../stores/failure';
import type { RuntimeDownloadStatus } from '../types';
import { soundNotice } from './notifyToggles';
import { SettingsDialog } from './SettingsDialog';
import { useBusy } from './useBusy';

type PageViewProps = Required<WindowViewProps>;

const app = () => useAppStore.getState();

export function PageSettings({ onClose }: PageViewProps) {
  const config = useAppStore((state) => state.config);
  const cacheInfo = useFrameStore((state) => state.cacheInfo);
  const runtimeReady = useFrameStore((state) => state.localRuntimeReady);
  const assetsPresent = useFrameStore((state) => state.runtimeAssetsPresent);
  const popups = useNotificationStore((state) => state.notifyEnabled);
  const sound = useNotificationStore((state) => state.notifySound);
  const [cacheBusy, whileCacheBusy] = useBusy();
  const [uninstallBusy, whileUninstalling] = useBusy();

  const chooseLibrary = async () => {
    const path = await chooseLibraryFolder().catch(() => null);
    // the scan switches to "我的歌单" and reports its own failure
    if (path) await app().scanLibrary(path);
  };

  const uninstallRuntime = () =>
    whileUninstalling(async () => {
      try {
        await app().uninstallRuntime();
        useFrameStore.setState({ localRuntimeReady: false, runtimeAssetsPresent: false });
        showNotice('本地转换环境已卸载');
        void app()
          .appendClientLog('[App] 本地转换环境已卸载')
          .catch(() => undefined);
      } catch (error) {
        showNotice(messageOf(error) || '卸载失败');
      }
    });

  const changePopups = (on: boolean) => {
    useNotificationStore.getState().setNotifyEnabled(on, currentAccessToken() || null);
    showNotice(on ? '消息弹窗已开启' : '消息弹窗已关闭');
  };

  const changeSound = (on: boolean) => {
    useNotificationStore.getState().setNotifySound(on);
    showNotice(soundNotice(on));
  };

  return (
    <SettingsDialog
      open
      inPage
      config={config}
      cacheInfo={cacheInfo}
      cacheBusy={cacheBusy}
      localRuntimeReady={runtimeReady}
      runtimeAssetsPresent={assetsPresent}
      runtimeUninstallBusy={uninstallBusy}
      messageNotificationEnabled={popups}
      messageNotificationSoundEnabled={sound}
      onClose={onClose}
      onChooseLibrary={chooseLibrary}
      onSetCachePath={(path) =>
        whileCacheBusy(async () => useFrameStore.setState({ cacheInfo: await app().setCachePath(path) }))
      }
      onOpenCacheDir={() => app().openCacheDir()}
      onClearCache={() => whileCacheBusy(async () => useFrameStore.setState({ cacheInfo: await app().clearCache() }))}
      onRuntimeDownload={() => {
        onClose();
        void openSubWindow('runtime-download');
      }}
      onUninstallRuntime={uninstallRuntime}
      onMessageNotificationChange={changePopups}
      onMessageNotificationSoundChange={changeSound}
      onNotice={showNotice}
    />
  );
}

/** Every status goes straight to the main window's runtime flag. */
const applyRuntimeStatus = (status: RuntimeDownloadStatus) =>
  useFrameStore.setState({ localRuntimeReady: status?.localReady === true });

export function PageRuntimeDownload({ onClose }: PageViewProps) {
  return (
    <RuntimeDownloadDialog
      open
      inPage
      onClose={onClose}
      onProbe={() => app().getRuntimeDownloadStatus(true)}
      onStart={() => app().startRuntimeDownload()}
      onStatusChange={applyRuntimeStatus}
      onNotice={showNotice}
    />
  );
}

export function PageRuntimeLogs({ onClose }: PageViewProps) {
  return (
    <RuntimeLogsDialog
      open
      inPage
      onClose={onClose}
      onRead={() => app().readRuntimeLogs()}
      onOpenDir={() => invokeCommand<string>('rvc_open_runtime_logs_dir')}
      onNotice={showNotice}
    />
  );
}

export function PageAudio({ onClose }: PageViewProps) {
  return (
    <RackDialog
      open
      inPage
      onClose={onClose}
      onSave={async () => {
        try {
          await app().saveAudioSettings();
        } catch (error) {
          showNotice(messageOf(error) || '保存音频设置失败');
          throw error;
        }
      }}
      onNotice={showNotice}
    />
  );
}
