// The "resing-confirm" window: asks whether to sing the song again from the
// start and restarts the player itself. The stage paused the player before it
// opened this window and learns the new position from its own polling.

import { X } from 'lucide-react';
import { useState } from 'react';
import { closeCurrentWindow, invokeCommand } from '../bridge/bridge';
import { EVENTS, emitEvent } from '../bridge/events';
import { dragRegionProps } from '../views/WindowTitleBar';
import { errorMessage } from './stageMath';
import './stage.css';

export function ResingConfirmWindow() {
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState('');

  const confirm = async () => {
    if (busy) return;
    setBusy(true);
    setError('');
    try {
      await invokeCommand('player_restart');
      await emitEvent(EVENTS.resingConfirmResult, { confirmed: true });
      await closeCurrentWindow();
    } catch (failure) {
      setError(errorMessage(failure).trim() || '重新演唱失败');
      setBusy(false);
    }
  };

  return (
    <div className="window-view resing-confirm-window" data-view="resing-confirm">
      <header className="resing-confirm-header" {...dragRegionProps}>
        <h2>重新演唱</h2>
        <button type="button" title="关闭" aria-label="关闭" onClick={() => void closeCurrentWindow()}>
          <X size={16} aria-hidden="true" />
        </button>
      </header>
      <p className="resing-confirm-question">是否重新演唱？</p>
      <p className="resing-confirm-note">确定后将从歌曲开头重新播放，当前进度不会保留。</p>
      {error ? <p className="resing-confirm-error" role="alert">{error}</p> : null}
      <div className="resing-confirm-actions">
        <button type="button" className="stage-button" disabled={busy} onClick={() => void closeCurrentWindow()}>
          取消
        </button>
        <button type="button" className="stage-button is-primary" disabled={busy} onClick={() => void confirm()}>
          确定
        </button>
      </div>
    </div>
  );
}
