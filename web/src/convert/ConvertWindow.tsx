// The conversion window (label "convert"): shows the conversion state the
// main window pushes and forwards every action to it by "convert://request".
// The conversion itself runs in the main window.

import { Sparkles } from 'lucide-react';
import { useEffect, useState } from 'react';
import { closeCurrentWindow, resizeCurrentWindow } from '../bridge/bridge';
import { emitEvent, EVENTS, listenEvent } from '../bridge/events';
import { readHandoff } from '../bridge/handoff';
import type { CloudTrack } from '../cloud/types';
import { DialogHeader } from '../views/WindowTitleBar';
import { ConvertDialog } from './ConvertDialog';
import { EMPTY_CONVERT_STATE, type ConvertWindowState } from './flow';

/** A pushed state (or the open payload) laid over the current one; a payload without a track keeps it. */
export function mergeConvertState(current: ConvertWindowState, payload: unknown): ConvertWindowState {
  if (!payload || typeof payload !== 'object') return current;
  const next = { ...current, ...(payload as Partial<ConvertWindowState>) };
  if (!(payload as { track?: unknown }).track) next.track = current.track;
  return next;
}

const request = (payload: Record<string, unknown>) => emitEvent(EVENTS.convertRequest, payload);

export function ConvertWindow({ onClose }: { onClose?: () => void }) {
  const [state, setState] = useState<ConvertWindowState>(() =>
    mergeConvertState(EMPTY_CONVERT_STATE, readHandoff('convert')),
  );

  useEffect(() => {
    const stops = [
      listenEvent(EVENTS.convertOpen, (payload) => setState((current) => mergeConvertState(current, payload))),
      listenEvent(EVENTS.convertState, (payload) =>
        setState((current) => ({ ...current, ...((payload ?? {}) as Partial<ConvertWindowState>) })),
      ),
    ];
    // opened without a track (a re-shown window, an old handoff): ask the main window for its state
    if (!readHandoff<{ track?: unknown }>('convert')?.track) void request({ type: 'open-detail' });
    return () => stops.forEach((stop) => void stop.then((unlisten) => unlisten()));
  }, []);

  const close = () => {
    void request({ type: 'close-detail' });
    if (onClose) onClose();
    else void closeCurrentWindow();
  };

  if (!state.track) {
    return (
      <div className="window-view convert-shell-empty" data-view="convert">
        <DialogHeader icon={Sparkles} title="音色转换" onClose={close} />
        <p className="convert-shell-empty-text">请从曲库点「点歌」打开转换</p>
      </div>
    );
  }

  const trackId = (track: CloudTrack) => String(track.id);
  return (
    <div className="window-view convert-window" data-view="convert">
      <ConvertDialog
        open
        inWindow
        {...state}
        onClose={close}
        onRefreshModels={() => void request({ type: 'refresh-models' })}
        onCancel={() => void request({ type: 'cancel' })}
        onPrepareQuote={(track, voiceModelId) =>
          void request({ type: 'prepare-quote', trackId: trackId(track), voiceModelId, track })
        }
        onConvert={(track, settings) => request({ type: 'convert', trackId: trackId(track), settings, track })}
        onResize={(width, height) => void resizeCurrentWindow(width, height)}
      />
    </div>
  );
}
