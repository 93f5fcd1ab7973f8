// The sub-window views of settings, the local runtime and the rack, by window label.

import type { ComponentType } from 'react';
import type { SubWindowLabel } from '../bridge/windows';
import { AudioWindow, PluginUpdateWindow } from '../rack/RackWindows';
import { RuntimeDownloadWindow, RuntimeLogsWindow } from '../runtime/RuntimeWindows';
import { SettingsWindow } from './SettingsWindow';

export const SETTINGS_WINDOW_VIEWS: Partial<Record<SubWindowLabel, ComponentType>> = {
  settings: SettingsWindow,
  'runtime-download': RuntimeDownloadWindow,
  'runtime-logs': RuntimeLogsWindow,
  audio: AudioWindow,
  'plugin-update': PluginUpdateWindow,
};
