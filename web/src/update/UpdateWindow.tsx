// The update window (label `update`): the update dialog, always open. It takes
// the main window's state from "update://state"; when none arrives within
// 120 ms it checks by itself. Installing re-checks first and installs only the
// version the user accepted: when the offer changed meanwhile, it shows the new
// offer instead.

import { useEffect, useRef, useState } from 'react';
import { closeCurrentWindow } from '../bridge/bridge';
import { EVENTS, emitEvent, listenEvent } from '../bridge/events';
import { showNotice } from '../frame/frameStore';
import type { WindowViewProps } from '../frame/registry';
import type { UpdateStatus } from '../stores/updateStore';
import { UpdateDialog } from './UpdateDialog';
import { checkForUpdate, installUpdate, restartAfterUpdate, type UpdateOffer, type UpdateProgress } from './updater';

export const FIRST_CHECK_DELAY_MS = 120;

export interface UpdateWindowState {
  update: UpdateOffer | null;
  status: UpdateStatus;
  progress: UpdateProgress | null;
  error: string;
}

/** A state event applied to the window's state. */
export function applyUpdateStateEvent(state: UpdateWindowState, payload: unknown): UpdateWindowState {
  if (!payload || typeof payload !== 'object') return state;
  const p = payload as Record<string, unknown>;
  const next = { ...state };
  if ('update' in p) next.update = (p.update as UpdateOffer | null) ?? null;
  if (typeof p.status === 'string' && p.status) next.status = p.status as UpdateStatus;
  if ('progress' in p) next.progress = (p.progress as UpdateProgress | null) ?? null;
  if ('error' in p) next.error = typeof p.error === 'string' ? p.error : '';
  return next;
}

const failureMessage = (failure: unknown, fallback: string) =>
  failure instanceof Error && failure.message ? failure.message : fallback;

/** The update window; shown inside the main window (browser preview) it gets `onClose` and notices there. */
export function UpdateWindow({ onClose }: WindowViewProps) {
  const notice = async (message: string) => {
    if (onClose) showNotice(message);
    else await emitEvent(EVENTS.appNotice, { message });
  };
  const [state, setState] = useState<UpdateWindowState>({ update: null, status: 'checking', progress: null, error: '' });
  const stateArrived = useRef(false);
  const closed = useRef(false);
  const installing = useRef(false);

  useEffect(() => {
    const stop = listenEvent(EVENTS.updateState, (payload) => {
      stateArrived.current = true;
      setState((s) => applyUpdateStateEvent(s, payload));
    });
    const timer = window.setTimeout(() => {
      if (stateArrived.current) return;
      setState((s) => ({ ...s, status: 'checking' }));
      checkForUpdate().then(
        (offer) => {
          if (stateArrived.current || closed.current) return;
          setState((s) => (offer ? { ...s, update: offer, status: 'available' } : { ...s, status: 'latest', error: '' }));
        },
        (failure) => {
          if (stateArrived.current || closed.current) return;
          setState((s) => ({ ...s, status: 'error', error: failureMessage(failure, '检查更新失败') }));
        },
      );
    }, FIRST_CHECK_DELAY_MS);
    return () => {
      closed.current = true;
      window.clearTimeout(timer);
      void stop.then((unlisten) => unlisten());
    };
  }, []);

  const close = () => {
    closed.current = true;
    if (onClose) onClose();
    else void closeCurrentWindow();
  };

  const refresh = async () => {
    setState((s) => ({ ...s, status: 'checking', error: '' }));
    try {
      const offer = await checkForUpdate();
      if (offer) {
        setState((s) => ({ ...s, update: offer, status: 'available' }));
      } else {
        setState((s) => ({ ...s, update: null, status: 'latest' }));
        await notice('当前已是最新版本');
        close();
      }
    } catch (failure) {
      setState((s) => ({ ...s, status: 'error', error: failureMessage(failure, '检查更新失败') }));
    }
  };

  const install = async () => {
    const accepted = state.update;
    if (!accepted || installing.current) return;
    installing.current = true;
    setState((s) => ({
      ...s,
      status: 'downloading',
      progress: { phase: 'downloading', downloadedBytes: 0, totalBytes: null, percent: null },
      error: '',
    }));
    try {
      const renewed = await checkForUpdate();
      if (renewed && renewed.version !== accepted.version) {
        // The offer changed since the user read it: show the new one instead of installing it.
        setState((s) => ({ ...s, update: renewed, status: 'available', progress: null }));
        return;
      }
      if (!renewed) throw new Error('未发现可用更新，请重新检查');
      await installUpdate((progress) => setState((s) => ({ ...s, status: progress.phase, progress })));
      setState((s) => ({ ...s, status: 'installing' }));
      await notice('更新安装完成，正在重启');
      await restartAfterUpdate();
    } catch (failure) {
      const text = failureMessage(failure, '软件更新失败');
      setState((s) => ({ ...s, status: 'error', error: text }));
      await notice(text);
    } finally {
      installing.current = false;
    }
  };

  return (
    <div className="window-view update-window" data-view="update">
      <UpdateDialog
        open
        update={state.update}
        status={state.status}
        progress={state.progress}
        error={state.error}
        onClose={close}
        onRefresh={() => void refresh()}
        onInstall={() => void install()}
      />
    </div>
  );
}
