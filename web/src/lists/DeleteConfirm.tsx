// Confirming the deletion of a local song: the "delete-confirm" sub-window in
// the desktop program, and the same texts as a dialog inside the main window
// in browser preview mode.

import './lists.css';
import { Trash2, X } from 'lucide-react';
import { useEffect, useRef, useState } from 'react';
import { closeCurrentWindow } from '../bridge/bridge';
import { EVENTS, emitEvent, listenEvent } from '../bridge/events';
import { clearHandoff, readHandoff } from '../bridge/handoff';
import { useEscape } from '../frame/dismiss';
import { removeSongStoppingPlayer } from '../stores/appStore';
import { messageOf } from '../stores/failure';
import type { Song } from '../types';
import { DialogLayer, WindowTitleBar } from '../views/WindowTitleBar';

export const DELETE_CONFIRM_LABEL = 'delete-confirm';

function songOf(payload: unknown): Song | null {
  if (!payload || typeof payload !== 'object') return null;
  const song = (payload as { song?: unknown }).song;
  return song && typeof song === 'object' && typeof (song as Song).id === 'string' ? (song as Song) : null;
}

function DeleteQuestion({ song }: { song: Song | null }) {
  return (
    <>
      <p className="delete-confirm-question">
        确定删除《<strong>{song ? song.name : '…'}</strong>》吗？
      </p>
      <p className="delete-confirm-note">这会删除本地歌单目录中的歌曲文件夹，操作不可撤销。</p>
    </>
  );
}

/** The sub-window: takes its song from the hand-off and from every later open event. */
export function DeleteConfirmWindow() {
  const [song, setSong] = useState<Song | null>(() => songOf(readHandoff(DELETE_CONFIRM_LABEL)));
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState('');
  const running = useRef(false);

  useEffect(() => {
    const stop = listenEvent(EVENTS.deleteConfirmOpen, (payload) => {
      const next = songOf(payload);
      if (next) {
        setSong(next);
        setError('');
      }
    });
    return () => void stop.then((unlisten) => unlisten());
  }, []);

  const confirm = async () => {
    if (running.current) return;
    if (!song) {
      setError('未找到要删除的歌曲，请关闭后重试');
      return;
    }
    running.current = true;
    setBusy(true);
    setError('');
    try {
      await removeSongStoppingPlayer(song.id);
    } catch (failure) {
      setError(messageOf(failure) || '删除失败');
      setBusy(false);
      running.current = false;
      return;
    }
    clearHandoff(DELETE_CONFIRM_LABEL);
    await emitEvent(EVENTS.playlistChanged, { songId: song.id });
    await closeCurrentWindow();
  };

  return (
    <div className="window-view delete-confirm-window" data-view={DELETE_CONFIRM_LABEL}>
      <WindowTitleBar icon={<Trash2 size={16} aria-hidden="true" />} title="删除本地歌曲" />
      <main className="delete-confirm-body">
        <DeleteQuestion song={song} />
        {error ? (
          <p className="delete-confirm-error" role="alert">
            {error}
          </p>
        ) : null}
      </main>
      <footer className="delete-confirm-actions">
        <button type="button" className="cancel-delete-btn" disabled={busy} onClick={() => void closeCurrentWindow()}>
          取消
        </button>
        <button type="button" className="confirm-delete-btn" disabled={busy} onClick={() => void confirm()}>
          删除
        </button>
      </footer>
    </div>
  );
}

export interface DeleteConfirmDialogProps {
  song: Song;
  /** Forgets the candidate (cancel, close, a press on the backdrop). */
  onCancel: () => void;
  /** Forgets the candidate and deletes it. */
  onConfirm: (song: Song) => void;
}

/** The in-page dialog of browser preview mode; Escape cancels it as the preview's other dialogs close. */
export function DeleteConfirmDialog({ song, onCancel, onConfirm }: DeleteConfirmDialogProps) {
  const fired = useRef(false);
  useEscape(onCancel);
  return (
    <DialogLayer inPage onBackdrop={onCancel} className="delete-confirm-dialog" label="删除本地歌曲">
      <header className="dialog-header">
        <span className="dialog-title">删除本地歌曲</span>
        <button type="button" className="window-titlebar-close" title="关闭" aria-label="关闭" onClick={onCancel}>
          <X size={16} aria-hidden="true" />
        </button>
      </header>
      <div className="delete-confirm-body">
        <DeleteQuestion song={song} />
      </div>
      <footer className="delete-confirm-actions">
        <button type="button" className="cancel-delete-btn" onClick={onCancel}>
          取消
        </button>
        <button
          type="button"
          className="confirm-delete-btn"
          onClick={() => {
            if (fired.current) return;
            fired.current = true;
            onConfirm(song);
          }}
        >
          删除
        </button>
      </footer>
    </DialogLayer>
  );
}
