// The poster maker: the song list from my playlist, an artist, an avatar and a
// style go to the cloud image service; the task is followed until its poster
// is ready, which can then be previewed, saved, or picked again from history.

import { Download, History, ImagePlus, Image as ImageIcon, LoaderCircle, RefreshCw, Sparkles, X } from 'lucide-react';
import { useCallback, useEffect, useMemo, useRef, useState, type ChangeEvent, type KeyboardEvent, type ReactNode } from 'react';
import {
  chooseAvatarImage,
  isDesktop,
  openPosterHistory,
  openPosterPreview,
  savePosterImage,
} from '../bridge/bridge';
import { EVENTS, emitEvent } from '../bridge/events';
import {
  createPosterImage,
  editPosterImage,
  getPosterCapabilities,
  getPosterTask,
  listPosterTasks,
  resolveCloudAssetUrl,
} from '../cloud/client';
import type { PosterCapabilities, PosterTask } from '../cloud/types';
import { useCreditStore } from '../stores/creditStore';
import { messageOf } from '../stores/failure';
import type { Song } from '../types';
import { useEscape } from '../frame/dismiss';
import { Select } from '../ui/Select';
import { latestOnly } from '../stores/latest';
import { DEFAULT_PRESET, DEFAULT_PRESET_TEXT, findPreset } from './presets';
import { usePosterImage } from './usePosterImage';
import { buildPosterPrompt, DEFAULT_AVOID, MAKER_TEMPERATURE } from './prompt';
import {
  AVATAR_MAX_BYTES,
  AVATAR_TYPES,
  channelsOf,
  clampProgress,
  costOf,
  dateLabel,
  ELAPSED_TICK_MS,
  generateButtonText,
  isActiveStatus,
  isIndeterminate,
  MAX_POLL_FAILURES,
  mergeTask,
  overlayBarWidth,
  overlayCaption,
  overlayMessage,
  overlayTitle,
  pollDelay,
  posterBaseName,
  settleChannel,
  sizeHint,
  statusLabel,
  taskSongCount,
  type BusyState,
} from './rules';
import { MAX_ARTIST_CHARS, MAX_POSTER_SONGS, posterSongList, songCount, songListFromPlaylist } from './songList';
import { StyleCascade } from './StyleCascade';
import { useShellEvent } from './useShellEvent';
import './poster.css';

export interface PlaylistMakerProps {
  songs: Song[];
  accessToken: string;
  creditBalance: number | null | undefined;
  refreshCredits: () => Promise<void>;
  notify: (message: string) => void;
}

interface Avatar {
  source: 'path' | 'file';
  path?: string;
  file?: File;
  name: string;
  previewUrl: string;
}

const SIZE_OPTIONS = [
  { value: '1024x1024', label: '方图' },
  { value: '1024x1536', label: '竖图' },
  { value: '1536x1024', label: '横图' },
];
const QUALITY_OPTIONS = [
  { value: 'auto', label: '自动' },
  { value: 'standard', label: '标准' },
  { value: 'high', label: '高清' },
];
const TASK_LIMIT = 16;

function releaseAvatar(avatar: Avatar | null): void {
  if (avatar?.source === 'file' && avatar.previewUrl.startsWith('blob:')) URL.revokeObjectURL(avatar.previewUrl);
}

function resultUrlOf(task: PosterTask | null): string {
  return resolveCloudAssetUrl(task?.result?.data?.[0]?.url);
}

export function PlaylistMakerView({ songs, accessToken, creditBalance, refreshCredits, notify }: PlaylistMakerProps) {
  const desktop = isDesktop();
  const [songText, setSongText] = useState(() => songListFromPlaylist(songs));
  const [edited, setEdited] = useState(false);
  const [artist, setArtist] = useState('');
  const [presetId, setPresetId] = useState(DEFAULT_PRESET.id);
  const [size, setSize] = useState('1024x1024');
  const [quality, setQuality] = useState('auto');
  const [channelId, setChannelId] = useState('');
  const [capabilities, setCapabilities] = useState<PosterCapabilities | null>(null);
  const [tasks, setTasks] = useState<PosterTask[]>([]);
  const [activeTask, setActiveTask] = useState<PosterTask | null>(null);
  const [loading, setLoading] = useState(false);
  const [submitting, setSubmitting] = useState(false);
  const [downloading, setDownloading] = useState(false);
  const [avatar, setAvatar] = useState<Avatar | null>(null);
  const [error, setError] = useState('');
  const [elapsed, setElapsed] = useState(0);
  const [pollFailures, setPollFailures] = useState(0);
  const [previewLayer, setPreviewLayer] = useState(false);
  const [historyLayer, setHistoryLayer] = useState(false);

  const fileInputRef = useRef<HTMLInputElement>(null);
  const submittingRef = useRef(false);
  const downloadingRef = useRef(false);
  const announcedRef = useRef('');
  const activeIdRef = useRef('');
  const avatarRef = useRef<Avatar | null>(null);
  const loads = useRef(latestOnly()).current;
  const polls = useRef(latestOnly()).current;

  const tasksRef = useRef<PosterTask[]>([]);
  const refreshRef = useRef(refreshCredits);
  const notifyRef = useRef(notify);

  activeIdRef.current = activeTask?.id ?? '';
  avatarRef.current = avatar;
  tasksRef.current = tasks;
  refreshRef.current = refreshCredits;
  notifyRef.current = notify;

  const channels = useMemo(() => channelsOf(capabilities), [capabilities]);
  const cost = costOf(capabilities);
  const count = songCount(songText);
  const resultUrl = resultUrlOf(activeTask);
  const busy = submitting || isActiveStatus(activeTask?.status);
  const progress = clampProgress(activeTask?.progress);
  const busyState: BusyState = { submitting, task: activeTask, elapsed };
  const indeterminate = busy && isIndeterminate(busyState);
  const canGenerate = !!accessToken && capabilities?.available !== false && count > 0 && !loading && !busy;
  const picture = usePosterImage(resultUrl);
  const showImage = !!resultUrl && !picture.failed;
  const clickable = showImage && !busy;
  const pollStopped = pollFailures >= MAX_POLL_FAILURES;

  // the list follows my playlist until the user types in it
  useEffect(() => {
    if (!edited) setSongText(songListFromPlaylist(songs));
  }, [songs, edited]);

  // capabilities and the newest tasks, whenever the token changes
  useEffect(() => {
    if (!accessToken) return;
    const current = loads.begin();
    setLoading(true);
    setError('');
    Promise.all([getPosterCapabilities(accessToken), listPosterTasks(accessToken, TASK_LIMIT)])
      .then(([caps, list]) => {
        if (!current()) return;
        setCapabilities(caps);
        setTasks(list);
        setActiveTask((current) => current ?? list[0] ?? null);
      })
      .catch((failure) => {
        if (current()) setError(messageOf(failure) || '歌单制作读取失败');
      })
      .finally(() => {
        if (current()) setLoading(false);
      });
    return () => loads.drop();
  }, [accessToken, loads]);

  // the shell's balance wins over the one the capabilities brought
  useEffect(() => {
    if (capabilities && typeof creditBalance === 'number' && creditBalance !== capabilities.credit_balance) {
      setCapabilities({ ...capabilities, credit_balance: creditBalance });
    }
  }, [capabilities, creditBalance]);

  useEffect(() => {
    const settled = settleChannel(channelId, channels);
    if (settled !== channelId) setChannelId(settled);
  }, [channels, channelId]);

  // a newly chosen task is followed afresh
  useEffect(() => setPollFailures(0), [activeTask?.id]);

  // following the active task while it is pending or running
  useEffect(() => {
    const task = activeTask;
    if (!accessToken || !task || !isActiveStatus(task.status) || pollFailures >= MAX_POLL_FAILURES) return;
    const current = polls.begin();
    const timer = setTimeout(async () => {
      try {
        const fresh = await getPosterTask(accessToken, task.id);
        // an answer only counts while its task is still the one shown
        if (!current() || activeIdRef.current !== task.id) return;
        setPollFailures(0);
        setActiveTask(fresh);
        setTasks((list) => mergeTask(list, fresh));
        if (fresh.status === 'succeeded' && fresh.id !== announcedRef.current) {
          announcedRef.current = fresh.id;
          await refreshRef.current();
          notifyRef.current('歌单图片已生成');
        }
      } catch (failure) {
        if (!current() || activeIdRef.current !== task.id) return;
        setError(messageOf(failure) || '生成状态读取失败');
        setPollFailures((failures) => failures + 1);
      }
    }, pollDelay(pollFailures));
    return () => {
      clearTimeout(timer);
      polls.drop();
    };
  }, [accessToken, activeTask, pollFailures, polls]);

  // seconds since busy began
  useEffect(() => {
    if (!busy) {
      setElapsed(0);
      return;
    }
    const start = Date.now();
    setElapsed(0);
    const timer = setInterval(() => setElapsed(Math.floor((Date.now() - start) / 1000)), ELAPSED_TICK_MS);
    return () => clearInterval(timer);
  }, [busy]);

  // the history window mirrors the list and the active task
  useEffect(() => {
    if (!desktop) return;
    void emitEvent(EVENTS.playlistHistorySync, { tasks, activeTaskId: activeTask?.id ?? '' });
  }, [desktop, tasks, activeTask?.id]);

  useShellEvent(EVENTS.playlistHistorySelect, (payload) => {
    const { taskId, task } = (payload ?? {}) as { taskId?: unknown; task?: PosterTask };
    if (task && typeof task === 'object' && typeof task.id === 'string') {
      setActiveTask(task);
      setTasks((list) => mergeTask(list, task));
      return;
    }
    if (typeof taskId !== 'string' || !taskId) return;
    const found = tasksRef.current.find((entry) => entry.id === taskId);
    if (found) setActiveTask(found);
  });

  // an object URL made for the avatar goes with the view
  useEffect(() => () => releaseAvatar(avatarRef.current), []);

  const replaceAvatar = (next: Avatar | null) => {
    releaseAvatar(avatarRef.current);
    setAvatar(next);
  };

  const reread = () => {
    setSongText(songListFromPlaylist(songs));
    setEdited(false);
    notify('已重新读取、去重并按字数排序');
  };

  const pickAvatar = async () => {
    if (!desktop) {
      fileInputRef.current?.click();
      return;
    }
    try {
      const chosen = await chooseAvatarImage();
      if (!chosen) return;
      replaceAvatar({ source: 'path', path: chosen.path, name: chosen.fileName, previewUrl: chosen.previewUrl });
      setError('');
    } catch (failure) {
      setError(messageOf(failure) || '头像选择失败');
    }
  };

  const onFileChosen = (event: ChangeEvent<HTMLInputElement>) => {
    const file = event.target.files?.[0];
    event.target.value = '';
    if (!file) return;
    if (!AVATAR_TYPES.includes(file.type)) {
      setError('头像仅支持 PNG、JPG 或 WebP 格式');
      return;
    }
    if (file.size > AVATAR_MAX_BYTES) {
      setError('头像图片不能超过 10MB');
      return;
    }
    replaceAvatar({ source: 'file', file, name: file.name, previewUrl: URL.createObjectURL(file) });
    setError('');
  };

  const generate = async () => {
    if (!canGenerate || submittingRef.current) return;
    const { list, total, dropped } = posterSongList(songText);
    if (!list) {
      setError('请先填写歌名');
      return;
    }
    submittingRef.current = true;
    setSubmitting(true);
    setError('');
    const costAtPress = cost;
    try {
      await refreshCredits();
      let balance: number | null = useCreditStore.getState().account?.balance ?? null;
      try {
        const caps = await getPosterCapabilities(accessToken);
        setCapabilities(caps);
        if (typeof caps.credit_balance === 'number') balance = caps.credit_balance;
      } catch {
        // the cloud decides when the balance cannot be read
      }
      if (typeof balance === 'number' && balance < costAtPress) {
        setError(`积分余额不足，本次生成需要 ${costAtPress} 积分`);
        return;
      }
      if (dropped > 0) notify(`歌单共 ${total} 首，本次只使用前 ${MAX_POSTER_SONGS} 首`);
      const preset = findPreset(presetId);
      const prompt = buildPosterPrompt({
        visualPrompt: preset.text || DEFAULT_PRESET_TEXT,
        artistName: artist,
        songList: list,
        mustHave: '',
        avoid: DEFAULT_AVOID,
        imageSize: size,
        temperature: MAKER_TEMPERATURE,
        hasReferenceImages: !!avatar,
        avatarGuard: !!avatar,
      });
      const request = { prompt, size, quality, ...(channelId ? { channelId } : {}) };
      const task = avatar
        ? await editPosterImage(accessToken, request, [{ path: avatar.path ?? null, fileName: avatar.name }])
        : await createPosterImage(accessToken, request);
      announcedRef.current = '';
      setActiveTask(task);
      setTasks((current) => mergeTask(current, task));
      notify('歌单图片已提交生成');
      await refreshCredits();
    } catch (failure) {
      setError(messageOf(failure) || '歌单图片生成失败');
    } finally {
      submittingRef.current = false;
      setSubmitting(false);
    }
  };

  const openPreview = async () => {
    if (!clickable) return;
    const title = activeTask ? dateLabel(activeTask) : '歌单海报预览';
    const opened = await openPosterPreview({ url: resultUrl, title });
    if (!opened) setPreviewLayer(true);
  };

  const onStageKey = (event: KeyboardEvent<HTMLDivElement>) => {
    if (event.target !== event.currentTarget) return;
    if (event.key === 'Enter' || event.key === ' ') {
      event.preventDefault();
      void openPreview();
    }
  };

  const download = async () => {
    if (!clickable || downloadingRef.current) return;
    downloadingRef.current = true;
    setDownloading(true);
    try {
      const saved = await savePosterImage(resultUrl, posterBaseName(activeTask?.id));
      if (saved) notify(desktop ? `已保存到 ${saved}` : '已开始下载');
    } catch (failure) {
      setError(messageOf(failure) || '下载失败');
    } finally {
      downloadingRef.current = false;
      setDownloading(false);
    }
  };

  const openHistory = async () => {
    const opened = await openPosterHistory({ activeTaskId: activeTask?.id ?? '' });
    if (!opened) setHistoryLayer(true);
  };

  const chooseFromLayer = useCallback((task: PosterTask) => {
    setActiveTask(task);
    setHistoryLayer(false);
  }, []);

  const retryPolling = () => {
    setError('');
    setPollFailures(0);
  };

  const stageClass = ['maker-preview-stage', showImage && 'has-image', clickable && 'clickable', busy && 'is-generating']
    .filter(Boolean)
    .join(' ');
  const barWidth = overlayBarWidth(busyState);

  return (
    <div className="playlist-maker-view">
      <div className="maker-settings-bar">
        <span className="maker-settings-title">生成设置</span>
        <label className="maker-setting">
          <span>渠道</span>
          <Select
            size="compact"
            ariaLabel="生成渠道"
            value={channelId}
            options={channels.map((channel) => ({ value: String(channel.id), label: channel.name }))}
            onChange={setChannelId}
          />
        </label>
        <label className="maker-setting">
          <span>尺寸</span>
          <Select size="compact" ariaLabel="图片尺寸" value={size} options={SIZE_OPTIONS} onChange={setSize} />
        </label>
        <label className="maker-setting">
          <span>质量</span>
          <Select size="compact" ariaLabel="图片质量" value={quality} options={QUALITY_OPTIONS} onChange={setQuality} />
        </label>
      </div>

      <div className="maker-body">
        <section className="maker-editor" aria-label="歌单内容">
          <div className="maker-editor-head">
            <h2>歌单内容</h2>
            <button type="button" className="maker-ghost-button" onClick={reread}>
              <RefreshCw size={14} aria-hidden="true" />
              重新读取
            </button>
          </div>

          <label className="maker-field">
            <span className="maker-field-label">歌手</span>
            <input
              type="text"
              className="maker-input"
              value={artist}
              maxLength={MAX_ARTIST_CHARS}
              placeholder="可选，艺人名或歌单主题"
              onChange={(event) => setArtist(event.target.value)}
            />
          </label>

          <div className="maker-field">
            <span className="maker-field-label">头像</span>
            <div className="maker-avatar-row">
              <button type="button" className="maker-avatar-button" onClick={() => void pickAvatar()}>
                {avatar ? (
                  <img src={avatar.previewUrl} alt="头像预览" className="maker-avatar-thumb" />
                ) : (
                  <ImagePlus size={18} aria-hidden="true" />
                )}
                <span>{avatar ? '更换' : '上传'}</span>
              </button>
              {avatar ? (
                <>
                  <span className="maker-avatar-name">{avatar.name}</span>
                  <button type="button" className="maker-icon-button" aria-label="移除头像" onClick={() => replaceAvatar(null)}>
                    <X size={15} aria-hidden="true" />
                  </button>
                </>
              ) : null}
              {desktop ? null : (
                <input
                  ref={fileInputRef}
                  type="file"
                  accept="image/png,image/jpeg,image/webp"
                  hidden
                  data-testid="maker-avatar-input"
                  onChange={onFileChosen}
                />
              )}
            </div>
          </div>

          <label className="maker-field maker-songs-field">
            <span className="maker-field-label">
              歌曲列表
              {count > 0 ? (
                <span className={count > MAX_POSTER_SONGS ? 'maker-song-count is-over' : 'maker-song-count'}>
                  {count} 首
                  {count > MAX_POSTER_SONGS ? `（超过 ${MAX_POSTER_SONGS} 首，只用前 ${MAX_POSTER_SONGS} 首）` : ''}
                </span>
              ) : null}
            </span>
            <textarea
              className="maker-textarea"
              value={songText}
              placeholder="一行一首歌，可从「我的歌单」重新读取"
              onChange={(event) => {
                setSongText(event.target.value);
                setEdited(true);
              }}
            />
          </label>

          <div className="maker-field">
            <span className="maker-field-label">画面风格</span>
            <StyleCascade presetId={presetId} onChange={setPresetId} />
          </div>

          <div className="maker-submit-row">
            <button
              type="button"
              className="maker-generate-button"
              disabled={!canGenerate}
              aria-busy={busy}
              onClick={() => void generate()}
            >
              {busy ? (
                <LoaderCircle size={16} aria-hidden="true" className="maker-spin" />
              ) : (
                <Sparkles size={16} aria-hidden="true" />
              )}
              {generateButtonText(busyState, busy)}
            </button>
            {cost > 0 ? <span className="maker-cost-hint">约 {cost} 积分/次</span> : null}
          </div>

          {error ? (
            <p className="maker-error" role="alert">
              {error}
            </p>
          ) : null}
        </section>

        <section className="maker-preview" aria-label="实时预览">
          <div className="maker-preview-head">
            <h2>实时预览</h2>
            <span className="maker-size-hint">{sizeHint(size)}</span>
          </div>
          <div
            className={stageClass}
            data-size={size}
            data-task-id={activeTask?.id ?? ''}
            role={clickable ? 'button' : undefined}
            tabIndex={clickable ? 0 : undefined}
            aria-label={clickable ? '打开预览' : undefined}
            onClick={() => void openPreview()}
            onKeyDown={onStageKey}
          >
            {showImage ? (
              picture.src ? (
                <img src={picture.src} alt="歌单生成结果" onError={picture.markFailed} />
              ) : busy ? null : (
                <div className="maker-stage-empty" aria-busy="true">
                  <LoaderCircle size={28} aria-hidden="true" className="maker-spin" />
                </div>
              )
            ) : busy ? null : (
              <div className="maker-stage-empty">
                <ImageIcon size={36} aria-hidden="true" />
                <span>{activeTask?.message || '暂无图片'}</span>
              </div>
            )}
            {busy ? (
              <div className="maker-stage-overlay" role="status">
                <strong className="maker-overlay-title">{overlayTitle(busyState)}</strong>
                <span className="maker-overlay-message">{overlayMessage(busyState)}</span>
                <div
                  className={indeterminate ? 'maker-overlay-bar is-indeterminate' : 'maker-overlay-bar'}
                  role="progressbar"
                  aria-valuemin={0}
                  aria-valuemax={100}
                  aria-valuenow={indeterminate ? undefined : progress}
                >
                  <span style={barWidth === null ? undefined : { width: `${barWidth}%` }} />
                </div>
                <span className="maker-overlay-caption">{overlayCaption(busyState)}</span>
                {pollStopped ? (
                  <button type="button" className="maker-retry-button" onClick={retryPolling}>
                    <RefreshCw size={14} aria-hidden="true" />
                    状态读取失败，重试
                  </button>
                ) : null}
                <span className="maker-overlay-tip">* 歌单生成可能会失败，这是正常情况；失败不会扣除积分，可切换上方渠道重试几次</span>
              </div>
            ) : null}
            {clickable ? (
              <button
                type="button"
                className="maker-download-button"
                title={downloading ? '下载中' : '下载图片'}
                aria-label={downloading ? '下载中' : '下载图片'}
                disabled={downloading}
                onClick={(event) => {
                  event.stopPropagation();
                  void download();
                }}
                onKeyDown={(event) => event.stopPropagation()}
              >
                <Download size={16} aria-hidden="true" />
                <span>{downloading ? '下载中…' : '下载图片'}</span>
              </button>
            ) : null}
          </div>
          <button type="button" className="maker-history-button" onClick={() => void openHistory()}>
            <History size={16} aria-hidden="true" />
            历史歌单
            <span className="maker-history-count">{tasks.length}</span>
          </button>
        </section>
      </div>

      {previewLayer && clickable ? (
        <BrowserLayer title="歌单海报预览" onClose={() => setPreviewLayer(false)}>
          <img className="maker-layer-image" src={picture.src} alt="歌单海报预览" />
        </BrowserLayer>
      ) : null}
      {historyLayer ? (
        <BrowserLayer title="历史歌单" onClose={() => setHistoryLayer(false)}>
          {tasks.length === 0 ? <p className="maker-layer-empty">暂无记录</p> : null}
          <ul className="maker-layer-list">
            {tasks.map((task) => {
              const songsCount = taskSongCount(task);
              return (
                <li key={task.id}>
                  <button
                    type="button"
                    className={task.id === activeTask?.id ? 'maker-layer-row active' : 'maker-layer-row'}
                    onClick={() => chooseFromLayer(task)}
                  >
                    <span>
                      {dateLabel(task)}
                      {songsCount > 0 ? ` · ${songsCount} 首` : ''}
                    </span>
                    <span className={`maker-task-status is-${task.status}`}>{statusLabel(task)}</span>
                  </button>
                </li>
              );
            })}
          </ul>
        </BrowserLayer>
      ) : null}
    </div>
  );
}

function BrowserLayer({ title, onClose, children }: { title: string; onClose: () => void; children: ReactNode }) {
  useEscape(onClose);
  return (
    <div
      className="maker-browser-preview-layer"
      role="dialog"
      aria-label={title}
      onPointerDown={(event) => {
        if (event.target === event.currentTarget) onClose();
      }}
    >
      <div className="maker-layer-panel">
        <header className="maker-layer-head">
          <span>{title}</span>
          <button type="button" className="maker-icon-button" title="关闭" aria-label="关闭" onClick={onClose}>
            <X size={16} aria-hidden="true" />
          </button>
        </header>
        <div className="maker-layer-body">{children}</div>
      </div>
    </div>
  );
}
