// The sub-window views of settings, the local runtime and the rack, by window label.
// In browser preview mode the main window shows them as in-page dialogs (given
// `onClose`) that act on its own state; in the desktop program each is a window
// of its own backed by the native commands.

import { createElement, type ComponentType } from 'react';
import type { SubWindowLabel } from '../bridge/windows';
import type { WindowViewProps } from '../frame/registry';
import { AudioWindow, PluginUpdateWindow } from '../rack/RackWindows';
import { RuntimeDownloadWindow, RuntimeLogsWindow } from '../runtime/RuntimeWindows';
import { PageAudio, PageRuntimeDownload, PageRuntimeLogs, PageSettings } from './pageViews';
import { SettingsWindow } from './SettingsWindow';

type PageView = ComponentType<Required<WindowViewProps>>;

const inPageOr =
  (page: PageView, window: ComponentType) =>
  ({ onClose }: WindowViewProps) =>
    onClose ? createElement(page, { onClose }) : createElement(window);

export const SETTINGS_WINDOW_VIEWS: Partial<Record<SubWindowLabel, ComponentType<WindowViewProps>>> = {
  settings: inPageOr(PageSettings, SettingsWindow),
  'runtime-download': inPageOr(PageRuntimeDownload, RuntimeDownloadWindow),
  'runtime-logs': inPageOr(PageRuntimeLogs, RuntimeLogsWindow),
  audio: inPageOr(PageAudio, AudioWindow),
  'plugin-update': PluginUpdateWindow,
};
