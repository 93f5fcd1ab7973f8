// The frame of a sub-window whose view is not in this release of the
// interface yet: its title bar and a short note.

import { WINDOW_TABLE, type SubWindowLabel } from '../bridge/windows';
import { WindowTitleBar } from './WindowTitleBar';

export function PlaceholderView({ label, onClose }: { label: SubWindowLabel; onClose?: () => void }) {
  const spec = WINDOW_TABLE[label];
  return (
    <div className="window-view placeholder-view" data-view={label}>
      <WindowTitleBar title={spec.title} onClose={onClose} />
      <main className="placeholder-body">
        <p className="placeholder-title">{spec.title}</p>
        <p className="placeholder-note">该页面正在准备中。</p>
      </main>
    </div>
  );
}
