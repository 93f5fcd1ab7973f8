// Routes a page to its window's view by the window label.

import { HashRouter, Route, Routes } from 'react-router';
import { isSubWindowLabel } from '../bridge/windows';
import { windowViewFor } from '../frame/registry';
import { MainWindow } from './MainWindow';
import { CloudNotice, SUB_WINDOW_NOTICE_MS } from './Notice';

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

/** A sub-window's view comes from the window-view registry (frame/registry.ts). */
function SubWindowView({ label }: { label: string }) {
  const View = windowViewFor(label);
  return View ? <View /> : null;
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
        <Route path="*" element={<MainWindow />} />
      </Routes>
    </HashRouter>
  );
}
