// The "audio" window (the rack dialog) and the "plugin-update" window.

import { useEffect } from 'react';
import { closeCurrentWindow, invokeCommand } from '../bridge/bridge';
import type { WindowViewProps } from '../frame/registry';
import { useWindowNotice, WindowNotice } from '../settings/WindowNotice';
import { emitSettingsChanged } from '../settings/settingsEvents';
import { messageOf } from '../stores/failure';
import type { AppConfig } from '../types';
import { PluginUpdateDialog } from './PluginUpdateDialog';
import { RackDialog } from './RackDialog';

const closeWindow = () => void closeCurrentWindow();

const RACK_TRACKS = ['vocal', 'accompaniment', 'original'] as const;

/**
 * Routes every track to the rack. The configuration is read again right before it is saved, so
 * what other windows changed since this window opened (theme, devices, volumes) is kept.
 */
export async function saveRackRouting(): Promise<AppConfig> {
  const fresh = await invokeCommand<AppConfig>('config_get');
  await invokeCommand<AppConfig>('config_save', {
    config: {
      ...fresh,
      cache_path: fresh.cache_path ?? '',
      vocal_output_target: 'rack',
      accompaniment_output_target: 'rack',
      original_output_target: 'rack',
    },
  });
  for (const track of RACK_TRACKS) {
    await invokeCommand('track_output_target_set', { track, target: 'rack' });
  }
  const saved = await invokeCommand<AppConfig>('config_get');
  await emitSettingsChanged('audio');
  return saved;
}

export function AudioWindow() {
  const [notice, showNotice] = useWindowNotice();

  useEffect(() => {
    invokeCommand<AppConfig>('config_get').catch((error) => {
      console.error('音频窗加载失败', error);
      showNotice(messageOf(error) || '加载音频设置失败');
    });
  }, [showNotice]);

  const save = async () => {
    try {
      await saveRackRouting();
    } catch (error) {
      showNotice(messageOf(error) || '保存音频设置失败');
      throw error;
    }
  };

  return (
    <div className="window-view audio-window" data-view="audio">
      <WindowNotice text={notice}>
        <RackDialog open onClose={closeWindow} onSave={save} onNotice={showNotice} />
      </WindowNotice>
    </div>
  );
}

export function PluginUpdateWindow({ onClose }: WindowViewProps) {
  return (
    <div className="window-view plugin-update-window" data-view="plugin-update">
      <PluginUpdateDialog open inPage={Boolean(onClose)} onClose={onClose ?? closeWindow} />
    </div>
  );
}
