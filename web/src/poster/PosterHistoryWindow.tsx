// The poster history window: the signed-in user's poster tasks, kept in step
// with the main window's maker; a row makes its task the maker's active one.

import { History, LoaderCircle, RefreshCw, X } from 'lucide-react';
import { useCallback, useEffect, useRef, useState } from 'react';
import { closeCurrentWindow } from '../bridge/bridge';
import { clearHandoff, readHandoff } from '../bridge/handoff';
import { EVENTS, emitEvent } from '../bridge/events';
import { listPosterTasks } from '../cloud/client';
import type { PosterTask } from '../cloud/types';
import { useAuthStore } from '../stores/authStore';
import { messageOf } from '../stores/failure';
import { dragRegionProps } from '../views/WindowTitleBar';
import { latestOnly } from '../stores/latest';
import { useShellEvent } from './useShellEvent';
import { dateLabel, statusLabel, taskSongCount } from './rules';
import './poster.css';

const HISTORY_LIMIT = 32;
const HISTORY_LABEL = 'playlist-history';

function textField(payload: unknown, field: string): string {
  const value = payload && typeof payload === 'object' ? (payload as Record<string, unknown>)[field] : undefined;
  return typeof value === 'string' ? value : '';
}

export function PosterHistoryWindow() {
  const token = useAuthStore((state) => state.accessToken);
  const [tasks, setTasks] = useState<PosterTask[]>([]);
  const [activeTaskId, setActiveTaskId] = useState(() => {
    const id = textField(readHandoff(HISTORY_LABEL), 'activeTaskId');
    clearHandoff(HISTORY_LABEL);
    return id;
  });
  const [loading, setLoading] = useState(false);
  const [error, setError] = useState('');
  const loads = useRef(latestOnly()).current;
  const tokenRef = useRef(token);
  tokenRef.current = token;

  const load = useCallback(async () => {
    const stillCurrent = loads.begin();
    const current = tokenRef.current;
    if (!current) {
      setError('请先登录后再查看历史歌单');
      setTasks([]);
      setLoading(false);
      return;
    }
    setLoading(true);
    setError('');
    try {
      const list = await listPosterTasks(current, HISTORY_LIMIT);
      if (stillCurrent()) setTasks(list);
    } catch (failure) {
      if (stillCurrent()) setError(messageOf(failure) || '历史歌单读取失败');
    } finally {
      if (stillCurrent()) setLoading(false);
    }
  }, [loads]);

  useEffect(() => {
    void load();
    return () => loads.drop();
  }, [load, loads]);

  useShellEvent(EVENTS.playlistHistoryOpen, (payload) => {
    const id = textField(payload, 'activeTaskId');
    if (id) setActiveTaskId(id);
    void load();
  });

  useShellEvent(EVENTS.playlistHistorySync, (payload) => {
    const list = payload && typeof payload === 'object' ? (payload as { tasks?: unknown }).tasks : undefined;
    if (Array.isArray(list)) {
      // the maker's list is newer than any load still on its way
      loads.drop();
      setLoading(false);
      setTasks(list as PosterTask[]);
    }
    const id = textField(payload, 'activeTaskId');
    if (id) setActiveTaskId(id);
  });

  const choose = async (task: PosterTask) => {
    setActiveTaskId(task.id);
    await emitEvent(EVENTS.playlistHistorySelect, { taskId: task.id, task });
    await closeCurrentWindow();
  };

  return (
    <div className="window-view playlist-history-dialog" data-view="playlist-history">
      <header className="poster-window-head" {...dragRegionProps}>
        <span className="poster-window-title">
          <History size={16} aria-hidden="true" />
          历史歌单
        </span>
        <span className="poster-window-actions">
          <button
            type="button"
            className="maker-icon-button"
            title="刷新"
            aria-label="刷新"
            disabled={loading}
            onClick={() => void load()}
          >
            {loading ? <LoaderCircle size={15} className="maker-spin" aria-hidden="true" /> : <RefreshCw size={15} aria-hidden="true" />}
          </button>
          <button type="button" className="maker-icon-button" title="关闭" aria-label="关闭" onClick={() => void closeCurrentWindow()}>
            <X size={16} aria-hidden="true" />
          </button>
        </span>
      </header>
      <div className="poster-history-meta">
        <span>{tasks.length ? `共 ${tasks.length} 条记录` : '暂无记录'}</span>
        <span>点击条目可在主界面预览</span>
      </div>
      <div className="poster-history-body">
        {error ? (
          <p className="poster-history-error" role="alert">
            {error}
          </p>
        ) : loading && tasks.length === 0 ? (
          <p className="poster-history-state">
            <LoaderCircle size={16} className="maker-spin" aria-hidden="true" />
            正在加载历史…
          </p>
        ) : !loading && tasks.length === 0 ? (
          <p className="poster-history-state">还没有生成过歌单</p>
        ) : null}
        <ul className="poster-history-list">
          {tasks.map((task) => {
            const count = taskSongCount(task);
            return (
              <li key={task.id}>
                <button
                  type="button"
                  className={task.id === activeTaskId ? 'poster-history-row active' : 'poster-history-row'}
                  data-task-id={task.id}
                  onClick={() => void choose(task)}
                >
                  <span className="poster-history-date">{dateLabel(task)}</span>
                  {count > 0 ? <span className="poster-history-count">{count}首</span> : null}
                  <span className={`maker-task-status is-${task.status}`}>{statusLabel(task)}</span>
                </button>
              </li>
            );
          })}
        </ul>
      </div>
    </div>
  );
}
