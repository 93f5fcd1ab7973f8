// Routes a page to its window's view by the window label.

import { HashRouter, Route, Routes } from 'react-router';
import { isSubWindowLabel } from '../bridge/windows';
import { DeleteConfirmWindow } from '../lists/DeleteConfirm';
import { KaraokeOverlay } from '../stage/KaraokeOverlay';
import { KaraokeStage } from '../stage/KaraokeStage';
import { ResingConfirmWindow } from '../stage/ResingConfirmWindow';
import { MessageWindow } from '../messages/MessageWindow';
import { UpdateWindow } from '../update/UpdateWindow';
import { MainWindow } from './MainWindow';
import { CloudNotice, SUB_WINDOW_NOTICE_MS } from './Notice';
import { PlaceholderView } from './PlaceholderView';
import { SETTINGS_WINDOW_VIEWS } from '../settings/windowViews';
import { SkinPicker } from './SkinPicker';
import { ThemePicker } from './ThemePicker';

/** Root classes a sub-window's page adds to the root element and the body. */
export function subWindowRootClasses(label: string): string[] {
  const classes = ['app-window-root'];
  if (label === 'karaoke') classes.push('karaoke-window-root');
  if (label === 'theme') classes.push('theme-window-root');
  return classes;
}

export function prepareSubWindowRoot(label: string): void {
  const classes = subWindowRootClasses(label);
  document.documentElement.classList.add(...classes);
  document.body.classList.add(...classes);
  document.getElementById('boot-screen')?.remove();
}

function SubWindowView({ label }: { label: string }) {
  if (label === 'theme') return <ThemePicker />;
  if (label === 'skin-picker') return <SkinPicker />;
  if (label === 'karaoke') return <KaraokeStage />;
  if (label === 'resing-confirm') return <ResingConfirmWindow />;
  if (label === 'delete-confirm') return <DeleteConfirmWindow />;
  const SettingsView = isSubWindowLabel(label) ? SETTINGS_WINDOW_VIEWS[label] : undefined;
  if (SettingsView) return <SettingsView />;
  if (label === 'message') return <MessageWindow />;
  if (label === 'update') return <UpdateWindow />;
  if (isSubWindowLabel(label)) return <PlaceholderView label={label} />;
  return null;
}

export function WindowRouter({ label }: { label: string }) {
  if (isSubWindowLabel(label)) {
    return (
      <>
        <SubWindowView label={label} />
        <CloudNotice durationMs={SUB_WINDOW_NOTICE_MS} />
      </>
    );
  }
  return (
    <HashRouter>
      <Routes>
        <Route
          path="*"
          element={
            <>
              <MainWindow />
              <KaraokeOverlay />
            </>
          }
        />
      </Routes>
    </HashRouter>
  );
}
