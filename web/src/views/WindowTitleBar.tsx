// The title bar of a sub-window and the header of a dialog: both drag the
// window and end with a close button.

import { X, type LucideIcon } from 'lucide-react';
import { createContext, useContext, type MouseEvent, type PointerEvent, type ReactNode, type Ref } from 'react';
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

export interface DialogHeaderProps {
  icon: LucideIcon;
  title: string;
  /** After the title (a help mark). */
  titleExtra?: ReactNode;
  /** Buttons before the close button. */
  actions?: ReactNode;
  closeDisabled?: boolean;
  onClose: () => void;
  ref?: Ref<HTMLElement>;
}

/** The header of a dialog: its icon and title, its own buttons and the close button. */
export function DialogHeader({ icon: Icon, title, titleExtra, actions, closeDisabled, onClose, ref }: DialogHeaderProps) {
  return (
    <header className="dialog-header" ref={ref} {...dragRegionProps}>
      <span className="dialog-title">
        <Icon size={16} aria-hidden="true" />
        {title}
        {titleExtra}
      </span>
      <span className="dialog-header-actions">
        {actions}
        <button type="button" className="titlebar-icon" title="关闭" aria-label="关闭" disabled={closeDisabled} onClick={onClose}>
          <X size={16} aria-hidden="true" />
        </button>
      </span>
    </header>
  );
}

export interface DialogLayerProps {
  /** In a page a backdrop is shown under the dialog; in a window of its own the dialog fills it. */
  inPage?: boolean;
  /** A press on the layer itself, outside the dialog; none when such a press does nothing. */
  onBackdrop?: () => void;
  className: string;
  label: string;
  children: ReactNode;
}

const WindowNoticeText = createContext('');

/**
 * A sub-window's short notice, for the dialog that fills the window: the dialog shows it in its
 * own column above its footer, where the body makes room for it, so it covers none of the
 * dialog's buttons.
 */
export const WindowNoticeProvider = WindowNoticeText.Provider;

function DialogNotice() {
  const text = useContext(WindowNoticeText);
  if (!text) return null;
  return (
    <div className="notice-toast window-notice" role="status">
      {text}
    </div>
  );
}

/** A dialog on its layer, in a page or filling a window of its own. */
export function DialogLayer({ inPage, onBackdrop, className, label, children }: DialogLayerProps) {
  return (
    <div
      className={inPage ? 'modal-layer' : 'modal-layer window-dialog-layer'}
      onMouseDown={(event: MouseEvent) => {
        if (onBackdrop && event.target === event.currentTarget) onBackdrop();
      }}
    >
      <div className={`${className} modal-dialog`} role="dialog" aria-modal="true" aria-label={label}>
        {children}
        <DialogNotice />
      </div>
    </div>
  );
}
