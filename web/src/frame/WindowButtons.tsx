// The main window's "最小化" and "关闭" (quits the program), inside the shell only.

import { Minus, X } from 'lucide-react';
import { isDesktop, minimizeCurrentWindow, quitApplication } from '../bridge/bridge';

export function WindowButtons({ className }: { className: string }) {
  if (!isDesktop()) return null;
  return (
    <div className={className} data-no-drag="">
      <button type="button" className="titlebar-icon" title="最小化" aria-label="最小化" onClick={() => void minimizeCurrentWindow()}>
        <Minus size={16} aria-hidden="true" />
      </button>
      <button type="button" className="titlebar-icon" title="关闭" aria-label="关闭" onClick={() => void quitApplication()}>
        <X size={16} aria-hidden="true" />
      </button>
    </div>
  );
}
