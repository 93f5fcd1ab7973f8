// The title bar of a sub-window: drags the window, ends with a close button.

import { X } from 'lucide-react';
import type { PointerEvent, ReactNode } from 'react';
import { closeCurrentWindow, startWindowDrag } from '../bridge/bridge';

/** What makes an element a title bar that moves the window. */
export const dragRegionProps = {
  'data-window-drag': '',
  'data-moravel-drag-region': '',
  onPointerDown: (event: PointerEvent) => startWindowDrag(event.target, event.button),
};

export function WindowTitleBar({ icon, title, onClose }: { icon?: ReactNode; title: string; onClose?: () => void }) {
  return (
    <header className="window-titlebar" {...dragRegionProps}>
      <span className="window-titlebar-title">
        {icon}
        {title}
      </span>
      <button
        type="button"
        className="window-titlebar-close"
        title="关闭"
        aria-label="关闭"
        onClick={() => (onClose ? onClose() : void closeCurrentWindow())}
      >
        <X size={16} aria-hidden="true" />
      </button>
    </header>
  );
}
