// Browser preview mode: a sub-window's view shown as a dialog inside the main
// window. A press on the backdrop itself or Escape closes it.

import { isSubWindowLabel, WINDOW_TABLE } from '../bridge/windows';
import { useFrameStore } from './frameStore';
import { useEscape } from './dismiss';
import { windowViewFor } from './registry';

export function PageDialog() {
  const label = useFrameStore((state) => state.pageDialog);
  const close = useFrameStore((state) => state.closePageDialog);

  useEscape(close, Boolean(label));

  if (!label || !isSubWindowLabel(label)) return null;
  const View = windowViewFor(label);
  if (!View) return null;
  const row = WINDOW_TABLE[label];
  // a window sized to content sizes its dialog the same way
  const size = row.sizing === 'fixed' ? { width: row.width, height: row.height } : { width: row.width };
  return (
    <div
      className="modal-layer page-dialog-layer"
      onMouseDown={(event) => {
        if (event.target === event.currentTarget) close();
      }}
    >
      <div className="modal-dialog page-dialog" role="dialog" aria-modal="true" aria-label={row.title} data-label={label} style={size}>
        <View onClose={close} />
      </div>
    </div>
  );
}
