// The app store: library, search, cloud library, preview, queue, conversion
// job, player status, audio settings, theme, skin and cache of one window.

import { create } from 'zustand';
import { closeWindow, currentWindowLabel, invokeCommand, openWindow } from '../bridge/bridge';
import { emitKaraokeClosed, emitKaraokeSongChanged, emitSkinChanged, emitThemeChanged } from '../bridge/events';
import { getCloudTrackDownloads, listCloudTracks } from '../cloud/client';
import type { CloudTrack, PageInfo } from '../cloud/types';
import { applyAppearance, applySkin, applyTheme, normalizeSkin, normalizeThemeId } from '../theme/apply';
import type {
  AppConfig,
  CacheInfo,
  LyricLine,
  PlayerStatus,
  QueueItem,
  RuntimeDownloadStatus,
  RuntimeLogs,
  RvcJobStatus,
  Song,
  TrackName,
  TrackWaveform,
  VoiceModelEntry,
} from '../types';
import { failureText, messageOf } from './failure';
import { latestOnly } from './latest';

export type NavView = 'recommend' | 'request' | 'playlistMaker' | 'works';

export const PREVIEW_LIMIT_SECONDS = 45;
export const CLOUD_PAGE_SIZE = 20;
export const FIRST_LOAD_MAX_PAGES = 3;
export const RVC_POLL_INTERVAL_MS = 900;
export const RVC_TIMEOUT_MS = 60 * 60 * 1000;

export function initialPlayerStatus(): PlayerStatus {
  const track = (name: TrackName, volume: number, muted: boolean) => ({
    name,
    is_loaded: false,
    is_muted: muted,
    volume,
    device: null,
  });
  return {
    is_playing: false,
    current_time: 0,
    duration: 0,
    current_song: null,
    tracks: {
      accompaniment: track('accompaniment', 0.72, false),
      vocal: track('vocal', 0.66, false),
      original: track('original', 0.58, true),
    },
  };
}

export interface CloudPreview {
  track: CloudTrack | null;
  song: Song | null;
  status: PlayerStatus;
  lyrics: LyricLine[];
  loading: boolean;
  error: string;
  limitSeconds: number;
}

export function initialPreview(): CloudPreview {
  return {
    track: null,
    song: null,
    status: initialPlayerStatus(),
    lyrics: [],
    loading: false,
    error: '',
    limitSeconds: PREVIEW_LIMIT_SECONDS,
  };
}

/** Old items, then each new item whose id is not there yet; an empty new list keeps the old one. */
export function mergeById<T extends { id: unknown }>(old: T[], fresh: T[]): T[] {
  if (!fresh.length) return old;
  const seen = new Set(old.map((item) => item.id));
  const merged = [...old];
  for (const item of fresh) {
    if (seen.has(item.id)) continue;
    seen.add(item.id);
    merged.push(item);
  }
  return merged;
}

export function cloudFolderName(track: { id: number; folderName?: string | null }): string {
  const name = (track.folderName ?? '').trim();
  return name || `cloud-${track.id}`;
}

const wholePage = (page: number | undefined) => Math.max(1, Math.trunc(Number(page) || 1));

function pageInfo(page: number, reply: PageInfo): PageInfo {
  return { page, pageSize: reply.pageSize, total: reply.total, totalPages: reply.totalPages };
}

/** A signed URL that expired (or an HTTP 401/403 of a download) is worth one more try. */
export function isSignedUrlExpiry(message: string): boolean {
  return message.includes('SIGNED_URL_EXPIRED') || /HTTP\s*(401|403)/i.test(message);
}

const sleep = (ms: number) => new Promise<void>((resolve) => setTimeout(resolve, ms));

/** Why a preview is refused while the karaoke stage sings. */
export const PREVIEW_REFUSED_WHILE_SINGING = '正在K歌，关闭K歌窗口后再试听';

/**
 * Removes a song from my playlist. When the player holds that song it is stopped first, so
 * it never plays on from a deleted folder; a stop that fails refuses the deletion.
 */
export async function removeSongStoppingPlayer(songId: string): Promise<Song[]> {
  const status = await invokeCommand<PlayerStatus>('player_status').catch(() => null);
  if (status?.current_song?.id === songId) {
    try {
      await invokeCommand('player_stop');
    } catch (error) {
      throw new Error(`歌曲正在播放且无法停止，未删除${messageOf(error) ? `：${messageOf(error)}` : ''}`);
    }
  }
  return invokeCommand<Song[]>('my_playlist_remove', { songId });
}

/** Saves a whole configuration read fresh from the native side, so another window's change is never reverted. */
async function saveFreshConfig(change: (config: AppConfig) => AppConfig): Promise<AppConfig> {
  const current = await invokeCommand<AppConfig>('config_get');
  const next = change({ ...current, cache_path: current.cache_path ?? '' });
  return invokeCommand<AppConfig>('config_save', { config: next });
}

export interface CloudQueryArgs {
  keyword?: string;
  sort?: string;
  categoryCodes?: string[];
  recommended?: boolean;
}

/** What a commit needs when the player no longer holds the job: the result files and whose they are. */
export interface CommitRecovery {
  sourceSongId: string;
  voiceModelId: string;
  voiceModelName: string;
  outputAudioPath: string;
  outputHarmonyPath: string | null;
}

export interface AppState {
  activeNav: NavView;
  songs: Song[];
  cloudTracks: CloudTrack[];
  cloudPage: PageInfo | null;
  cloudLoadedMaxPage: number;
  queued: QueueItem[];
  config: AppConfig | null;
  status: PlayerStatus;
  lyrics: LyricLine[];
  rvcJob: RvcJobStatus | null;
  cloudPreview: CloudPreview;
  searchQuery: string;
  searchActive: boolean;
  searchLocalHits: Song[];
  searchCloudHits: CloudTrack[];
  searchCloudPage: PageInfo | null;
  searchLoading: boolean;
  searchError: string;
  karaokeOpen: boolean;
  loading: boolean;
  cloudLoading: boolean;
  rvcLoading: boolean;
  error: string;

  setActiveNav(nav: NavView): void;
  setSearchQuery(text: string): void;
  clearGlobalSearch(): void;
  runGlobalSearch(token: string, query?: string, page?: number): Promise<void>;
  fetchSearchCloudPage(token: string, page: number, options?: { append?: boolean }): Promise<void>;
  init(): Promise<void>;
  scanLibrary(path: string): Promise<void>;
  searchSongs(query?: string): Promise<void>;
  fetchCloudSongsInitial(
    token: string,
    keyword?: string,
    sort?: string,
    categoryCodes?: string[],
    recommended?: boolean,
  ): Promise<void>;
  fetchCloudSongs(
    token: string,
    keyword?: string,
    sort?: string,
    categoryCodes?: string[],
    recommended?: boolean,
    page?: number,
    options?: { append?: boolean },
  ): Promise<void>;
  applyCloudGenerationCount(trackId: number, count: number): void;
  prepareCloudSong(token: string, track: CloudTrack): Promise<Song>;
  toggleCloudPreview(token: string, track: CloudTrack): Promise<void>;
  toggleCloudPreviewPlayback(): Promise<void>;
  stopCloudPreview(): Promise<void>;
  refreshCloudPreviewStatus(): Promise<void>;
  addAndSing(song: Song): Promise<void>;
  singSong(song: Song): Promise<void>;
  removeQueued(queueId: string): Promise<void>;
  removeFromPlaylist(song: Song): Promise<void>;
  listLocalVoiceModels(): Promise<VoiceModelEntry[]>;
  downloadVoiceModel(request: unknown): Promise<VoiceModelEntry>;
  readRuntimeLogs(): Promise<RuntimeLogs>;
  openRuntimeLogsDir(): Promise<void>;
  appendClientLog(message: string): Promise<void>;
  getRuntimeDownloadStatus(probeRemote?: boolean): Promise<RuntimeDownloadStatus>;
  startRuntimeDownload(): Promise<RuntimeDownloadStatus>;
  uninstallRuntime(): Promise<RuntimeDownloadStatus>;
  runtimeAssetsPresent(): Promise<boolean>;
  /** `shouldCancel` is asked after every step: a job created after a cancel is cancelled at once. */
  convertSongVoice(request: Record<string, unknown>, shouldCancel?: () => boolean): Promise<RvcJobStatus>;
  cancelRvcJob(jobId: string): Promise<RvcJobStatus>;
  /** `recovery` lets the native side write a result whose job it no longer holds (after a restart). */
  commitRvcJob(jobId: string, generationId: string, accessToken: string, recovery?: CommitRecovery): Promise<RvcJobStatus>;
  importRemoteRvcResult(request: Record<string, unknown> & { generationId: string }): Promise<RvcJobStatus>;
  closeKaraoke(): Promise<void>;
  play(): Promise<void>;
  pause(): Promise<void>;
  restartSinging(): Promise<void>;
  refreshStatus(): Promise<void>;
  seek(position: number): Promise<void>;
  setTrackMuted(track: TrackName, muted: boolean): Promise<void>;
  setTrackVolume(track: TrackName, volume: number): Promise<void>;
  setTrackDevice(track: TrackName, deviceId: number | null): Promise<void>;
  getTrackWaveform(track: TrackName): Promise<TrackWaveform>;
  saveAudioSettings(vocalDevice?: number | null, accompanimentDevice?: number | null): Promise<void>;
  setTheme(themeId: string): Promise<void>;
  setSkin(skinId: string, options?: { markPicked?: boolean }): Promise<void>;
  getCacheInfo(): Promise<CacheInfo>;
  setCachePath(path: string): Promise<CacheInfo>;
  openCacheDir(): Promise<string>;
  clearCache(): Promise<CacheInfo>;
}

type Fields = {
  [K in keyof AppState as AppState[K] extends (...args: never[]) => unknown ? never : K]: AppState[K];
};

export function initialAppFields(): Fields {
  return {
    activeNav: 'request',
    songs: [],
    cloudTracks: [],
    cloudPage: null,
    cloudLoadedMaxPage: 0,
    queued: [],
    config: null,
    status: initialPlayerStatus(),
    lyrics: [],
    rvcJob: null,
    cloudPreview: initialPreview(),
    searchQuery: '',
    searchActive: false,
    searchLocalHits: [],
    searchCloudHits: [],
    searchCloudPage: null,
    searchLoading: false,
    searchError: '',
    karaokeOpen: false,
    loading: false,
    cloudLoading: false,
    rvcLoading: false,
    error: '',
  };
}

const CLEARED_SEARCH = {
  searchActive: false,
  searchLocalHits: [] as Song[],
  searchCloudHits: [] as CloudTrack[],
  searchCloudPage: null,
  searchError: '',
};

export const useAppStore = create<AppState>()((set, get) => {
  // One sequence per list: the answer of a superseded request is dropped.
  const songLoads = latestOnly();
  const cloudLoads = latestOnly();
  const searches = latestOnly();
  const previews = latestOnly();
  // The query whose hits are shown: "加载更多" pages through it, whatever the box holds now.
  let searchedQuery = '';

  const setStatus = async (command: string, args?: Record<string, unknown>) => {
    const status = await invokeCommand<PlayerStatus>(command, args);
    set({ status });
  };

  /** Fetches fresh signed URLs for a cloud track and imports it into the cache. */
  const importCloudTrack = async (token: string, track: CloudTrack, onSigned?: () => void): Promise<Song> => {
    const downloads = await getCloudTrackDownloads(token, track.id);
    onSigned?.();
    return invokeCommand<Song>('cloud_track_import', {
      track: {
        id: track.id,
        title: downloads.title,
        artist: downloads.artist,
        folderName: cloudFolderName(track),
        tracks: downloads.tracks,
        lyricsText: downloads.lyricsText,
      },
    });
  };

  const lyricsOf = (songId: string) =>
    invokeCommand<LyricLine[]>('song_lyrics_get', { songId }).catch(() => [] as LyricLine[]);

  return {
    ...initialAppFields(),

    setActiveNav: (nav) => {
      searches.drop();
      set({ activeNav: nav, ...CLEARED_SEARCH });
    },
    setSearchQuery: (text) => set({ searchQuery: text }),
    clearGlobalSearch: () => {
      searches.drop();
      set({ ...CLEARED_SEARCH, searchLoading: false });
    },

    runGlobalSearch: async (token, query = get().searchQuery, page = 1) => {
      const trimmed = query.trim();
      if (!trimmed) {
        get().clearGlobalSearch();
        return;
      }
      const current = searches.begin();
      searchedQuery = trimmed;
      set({ searchActive: true, searchQuery: query, searchLoading: true, searchError: '' });
      const [local, cloud] = await Promise.allSettled([
        invokeCommand<Song[]>('my_playlist_search', { query: trimmed }),
        token
          ? listCloudTracks(token, { page: wholePage(page), pageSize: CLOUD_PAGE_SIZE, keyword: trimmed, sort: 'latest' })
          : Promise.resolve(null),
      ]);
      if (!current()) return;
      const errors: string[] = [];
      if (local.status === 'rejected') errors.push(failureText(local.reason, '本地歌单搜索失败'));
      if (cloud.status === 'rejected') errors.push(failureText(cloud.reason, '云端曲库搜索失败'));
      const cloudReply = cloud.status === 'fulfilled' ? cloud.value : null;
      set({
        searchLocalHits: local.status === 'fulfilled' ? local.value : [],
        searchCloudHits: cloudReply ? cloudReply.items : [],
        searchCloudPage: cloudReply ? pageInfo(cloudReply.page, cloudReply) : null,
        searchLoading: false,
        searchError: errors.join('；'),
      });
    },

    fetchSearchCloudPage: async (token, page, options = {}) => {
      const query = searchedQuery;
      if (!get().searchQuery.trim() || !query || !get().searchActive) return;
      const p = wholePage(page);
      const append = !!options.append && p > 1;
      const current = searches.begin();
      set({ searchLoading: true, searchError: '' });
      try {
        const reply = await listCloudTracks(token, { page: p, pageSize: CLOUD_PAGE_SIZE, keyword: query, sort: 'latest' });
        if (!current()) return;
        set({
          searchCloudHits: append ? mergeById(get().searchCloudHits, reply.items) : reply.items,
          searchCloudPage: pageInfo(reply.page, reply),
        });
      } catch (error) {
        if (current()) set({ searchError: failureText(error, '云端曲库搜索失败') });
      } finally {
        if (current()) set({ searchLoading: false });
      }
    },

    init: async () => {
      set({ loading: true, error: '' });
      try {
        const [config, queued] = await Promise.all([
          invokeCommand<AppConfig>('config_get'),
          invokeCommand<QueueItem[]>('queue_list'),
        ]);
        applyAppearance(config);
        set({ config, queued, loading: false });
      } catch (error) {
        set({ error: failureText(error, '初始化失败'), loading: false });
        return;
      }
      const current = songLoads.begin();
      invokeCommand<Song[]>('my_playlist_search', { query: '' })
        .then((songs) => current() && set({ songs }))
        .catch((error) => current() && set({ error: failureText(error, '本地歌单加载失败') }));
    },

    scanLibrary: async (path) => {
      const current = songLoads.begin();
      set({ loading: true });
      try {
        const songs = await invokeCommand<Song[]>('library_scan', { path });
        const config = await invokeCommand<AppConfig>('config_get');
        set({ ...(current() ? { songs } : {}), config, activeNav: 'works' });
      } catch (error) {
        set({ error: failureText(error, '扫描曲库失败') });
      } finally {
        set({ loading: false });
      }
    },

    searchSongs: async (query = get().searchQuery) => {
      const current = songLoads.begin();
      set({ loading: true });
      try {
        const songs = await invokeCommand<Song[]>('my_playlist_search', { query });
        if (current()) set({ songs });
      } catch (error) {
        if (current()) set({ error: failureText(error, '搜索失败') });
      } finally {
        if (current()) set({ loading: false });
      }
    },

    fetchCloudSongsInitial: async (token, keyword = get().searchQuery, sort = 'latest', categoryCodes = [], recommended) => {
      const current = cloudLoads.begin();
      set({ cloudLoading: true, error: '' });
      try {
        let merged: CloudTrack[] = [];
        let last: { page: number; reply: PageInfo } | null = null;
        for (let page = 1; page <= FIRST_LOAD_MAX_PAGES; page += 1) {
          const reply = await listCloudTracks(token, {
            page,
            pageSize: CLOUD_PAGE_SIZE,
            keyword,
            sort,
            categoryCodes,
            recommended,
          });
          if (!current()) return;
          merged = mergeById(merged, reply.items);
          last = { page, reply };
          if (page >= reply.totalPages) break;
        }
        if (last) {
          set({ cloudTracks: merged, cloudLoadedMaxPage: last.page, cloudPage: pageInfo(last.page, last.reply) });
        }
      } catch (error) {
        if (current()) set({ error: failureText(error, '云端曲库加载失败') });
      } finally {
        if (current()) set({ cloudLoading: false });
      }
    },

    fetchCloudSongs: async (token, keyword = get().searchQuery, sort = 'latest', categoryCodes = [], recommended, page = 1, options = {}) => {
      const p = wholePage(page);
      const append = !!options.append && p > 1;
      const current = cloudLoads.begin();
      set({ cloudLoading: true, error: '' });
      try {
        const reply = await listCloudTracks(token, {
          page: p,
          pageSize: CLOUD_PAGE_SIZE,
          keyword,
          sort,
          categoryCodes,
          recommended,
        });
        if (!current()) return;
        set({
          cloudTracks: append ? mergeById(get().cloudTracks, reply.items) : reply.items,
          cloudLoadedMaxPage: append ? Math.max(get().cloudLoadedMaxPage, p) : p,
          cloudPage: pageInfo(p, reply),
        });
      } catch (error) {
        if (current()) set({ error: failureText(error, '云端曲库加载失败') });
      } finally {
        if (current()) set({ cloudLoading: false });
      }
    },

    applyCloudGenerationCount: (trackId, count) =>
      set({
        cloudTracks: get().cloudTracks.map((track) => (track.id === trackId ? { ...track, generationCount: count } : track)),
      }),

    prepareCloudSong: async (token, track) => {
      const job: RvcJobStatus = {
        jobId: `download-${track.id}`,
        status: 'running',
        progress: 2,
        message: '正在下载歌曲文件',
        outputAudioPath: null,
        errorMessage: null,
        song: null,
      };
      set({ error: '', rvcLoading: true, rvcJob: job });
      for (let attempt = 1; ; attempt += 1) {
        try {
          return await importCloudTrack(token, track, () =>
            set({
              rvcJob: { ...job, progress: 8, message: attempt === 1 ? '正在缓存伴奏与人声' : '签名已刷新，正在重新下载' },
            }),
          );
        } catch (error) {
          if (attempt === 1 && isSignedUrlExpiry(messageOf(error))) continue;
          const text = failureText(error, '点歌下载失败');
          set({
            error: text,
            rvcLoading: false,
            rvcJob: { ...job, status: 'failed', progress: 100, message: '歌曲下载失败', errorMessage: text },
          });
          throw error;
        }
      }
    },

    toggleCloudPreview: async (token, track) => {
      // the native player has one song: a preview would replace the one being sung
      if (get().karaokeOpen) throw new Error(PREVIEW_REFUSED_WHILE_SINGING);
      const held = get().cloudPreview;
      if (held.track?.id === track.id && held.song) {
        await get().toggleCloudPreviewPlayback();
        return;
      }
      await get().stopCloudPreview();
      const current = previews.begin();
      set({ cloudPreview: { ...initialPreview(), track, loading: true } });
      try {
        const song = await importCloudTrack(token, track);
        // a preview closed or replaced meanwhile never reaches the player
        if (!current()) return;
        await invokeCommand('song_load_for_preview', { songId: song.id, limitSeconds: PREVIEW_LIMIT_SECONDS });
        if (!current()) return;
        const [status, lyrics] = await Promise.all([invokeCommand<PlayerStatus>('player_play'), lyricsOf(song.id)]);
        if (!current()) return;
        set({
          cloudPreview: { track, song, status, lyrics, loading: false, error: '', limitSeconds: PREVIEW_LIMIT_SECONDS },
        });
      } catch (error) {
        if (!current()) return;
        set({ cloudPreview: { ...initialPreview(), track, loading: false, error: failureText(error, '试听失败') } });
      }
    },

    toggleCloudPreviewPlayback: async () => {
      const preview = get().cloudPreview;
      if (!preview.song) return;
      // supersedes a status refresh in flight, whose older answer would undo this one
      const current = previews.begin();
      try {
        let status: PlayerStatus;
        if (preview.status.is_playing) {
          status = await invokeCommand<PlayerStatus>('player_pause');
        } else {
          if (preview.status.current_time >= preview.limitSeconds - 0.05) {
            await invokeCommand('song_load_for_preview', { songId: preview.song.id, limitSeconds: PREVIEW_LIMIT_SECONDS });
            if (!current()) return;
          }
          status = await invokeCommand<PlayerStatus>('player_play');
        }
        if (current()) set({ cloudPreview: { ...get().cloudPreview, status, error: '' } });
      } catch {
        if (current()) set({ cloudPreview: { ...get().cloudPreview, error: '试听控制失败' } });
      }
    },

    stopCloudPreview: async () => {
      previews.drop();
      const preview = get().cloudPreview;
      if (!preview.song && !preview.loading) {
        set({ cloudPreview: initialPreview() });
        return;
      }
      if (preview.song) {
        try {
          await invokeCommand('player_stop');
        } catch (error) {
          console.warn('停止试听失败', error);
        }
      }
      set({ cloudPreview: initialPreview() });
    },

    refreshCloudPreviewStatus: async () => {
      const song = get().cloudPreview.song;
      if (!song) return;
      const current = previews.watch();
      try {
        const status = await invokeCommand<PlayerStatus>('player_status');
        if (current() && status.current_song?.id === song.id) set({ cloudPreview: { ...get().cloudPreview, status } });
      } catch {
        if (current()) set({ cloudPreview: { ...get().cloudPreview, error: '试听状态刷新失败' } });
      }
    },

    addAndSing: async (song) => {
      await get().stopCloudPreview();
      await invokeCommand('queue_add', { songId: song.id });
      set({ queued: await invokeCommand<QueueItem[]>('queue_list') });
      await get().singSong(song);
    },

    singSong: async (song) => {
      await get().stopCloudPreview();
      await invokeCommand('song_load_for_singing', { songId: song.id });
      const [status, lyrics] = await Promise.all([invokeCommand<PlayerStatus>('player_status'), lyricsOf(song.id)]);
      set({ status, lyrics, karaokeOpen: true });
      await openWindow('karaoke');
      await emitKaraokeSongChanged(song.id);
    },

    removeQueued: async (queueId) => {
      set({ queued: await invokeCommand<QueueItem[]>('queue_remove', { queueId }) });
    },

    removeFromPlaylist: async (song) => {
      const current = songLoads.begin();
      const songs = await removeSongStoppingPlayer(song.id);
      const queued = await invokeCommand<QueueItem[]>('queue_list');
      set({ ...(current() ? { songs } : {}), queued });
    },

    listLocalVoiceModels: () => invokeCommand<VoiceModelEntry[]>('rvc_list_voice_models'),
    downloadVoiceModel: (request) => invokeCommand<VoiceModelEntry>('rvc_download_voice_model', { request }),
    readRuntimeLogs: () => invokeCommand<RuntimeLogs>('rvc_read_runtime_logs'),
    openRuntimeLogsDir: async () => {
      await invokeCommand('rvc_open_runtime_logs_dir');
    },
    appendClientLog: async (message) => {
      const text = message.trim();
      if (!text) return;
      try {
        await invokeCommand('rvc_append_client_log', { message: text });
      } catch {
        // the client log never fails its caller
      }
    },
    getRuntimeDownloadStatus: (probeRemote = false) =>
      invokeCommand<RuntimeDownloadStatus>('rvc_get_runtime_download_status', { probeRemote }),
    startRuntimeDownload: () => invokeCommand<RuntimeDownloadStatus>('rvc_start_runtime_download'),
    uninstallRuntime: () => invokeCommand<RuntimeDownloadStatus>('rvc_uninstall_runtime'),
    runtimeAssetsPresent: () => invokeCommand<boolean>('rvc_runtime_assets_present'),

    convertSongVoice: async (request, shouldCancel = () => false) => {
      const blank = { outputAudioPath: null, errorMessage: null, song: null };
      set({
        rvcLoading: true,
        error: '',
        rvcJob: { jobId: 'creating', status: 'running', progress: 12, message: '正在启动本地转换服务', ...blank },
      });
      const cancelled = () => new Error('任务已取消');
      // a job given up on (cancelled meanwhile, timed out) must not run on in the service
      const cancelAtService = (jobId: string) => invokeCommand('rvc_cancel_job', { jobId }).catch(() => undefined);
      try {
        try {
          await invokeCommand('rvc_start_sidecar');
        } catch (error) {
          console.warn('启动本地转换服务失败', error);
        }
        if (shouldCancel()) throw cancelled();
        set({ rvcJob: { ...get().rvcJob!, progress: 18, message: '正在创建转换任务' } });
        let job = await invokeCommand<RvcJobStatus>('rvc_create_job', { request });
        if (shouldCancel()) {
          await cancelAtService(job.jobId);
          throw cancelled();
        }
        set({ rvcJob: job });
        const createdAt = Date.now();
        while (job.status === 'queued' || job.status === 'running') {
          await sleep(RVC_POLL_INTERVAL_MS);
          if (shouldCancel()) throw cancelled();
          if (Date.now() - createdAt > RVC_TIMEOUT_MS) {
            await cancelAtService(job.jobId);
            throw new Error('音色转换超时，请检查本地转换环境后重试');
          }
          job = await invokeCommand<RvcJobStatus>('rvc_get_job', { jobId: job.jobId });
          if (shouldCancel() && job.status !== 'cancelled') throw cancelled();
          set({ rvcJob: job });
        }
        if (job.status === 'cancelled') throw new Error('任务已取消');
        if (job.status === 'failed') throw new Error(job.errorMessage || '音色转换失败');
        return job;
      } catch (error) {
        // whoever cancelled (the cancel, a sign-out) already shows what the job became
        if (shouldCancel()) throw error;
        const text = failureText(error, '音色转换失败');
        const previous = get().rvcJob;
        if (text === '任务已取消') {
          set({
            error: '',
            rvcJob: { ...(previous ?? { jobId: 'failed', progress: 0, ...blank }), status: 'cancelled', message: '任务已取消', errorMessage: null },
          });
        } else {
          set({
            error: text,
            rvcJob: { ...(previous ?? { jobId: 'failed', ...blank }), status: 'failed', progress: 100, message: '音色转换失败', errorMessage: text },
          });
        }
        throw error;
      } finally {
        set({ rvcLoading: false });
      }
    },

    cancelRvcJob: async (jobId) => {
      const job = await invokeCommand<RvcJobStatus>('rvc_cancel_job', { jobId });
      set({ rvcJob: job, rvcLoading: false, error: '' });
      return job;
    },

    commitRvcJob: async (jobId, generationId, accessToken, recovery) => {
      set({ rvcLoading: true });
      try {
        const job = await invokeCommand<RvcJobStatus>('rvc_commit_job', {
          request: { jobId, generationId, accessToken, ...(recovery ?? {}) },
        });
        const songs = await invokeCommand<Song[]>('my_playlist_list');
        set({ rvcJob: job, songs });
        return job;
      } catch (error) {
        set({ error: failureText(error, '转换成品写入歌单失败') });
        throw error;
      } finally {
        set({ rvcLoading: false });
      }
    },

    importRemoteRvcResult: async (request) => {
      const jobId = `remote-${request.generationId}`;
      set({
        rvcLoading: true,
        error: '',
        rvcJob: { jobId, status: 'running', progress: 92, message: '正在下载转换结果', outputAudioPath: null, errorMessage: null, song: null },
      });
      try {
        const job = await invokeCommand<RvcJobStatus>('rvc_import_remote_result', { request });
        const songs = await invokeCommand<Song[]>('my_playlist_list');
        set({ rvcJob: job, songs });
        return job;
      } catch (error) {
        const text = failureText(error, '转换成品导入歌单失败');
        set({
          error: text,
          rvcJob: { jobId, status: 'failed', progress: 100, message: '导入失败', outputAudioPath: null, errorMessage: text, song: null },
        });
        throw error;
      } finally {
        set({ rvcLoading: false });
      }
    },

    closeKaraoke: async () => {
      // a pause that fails must not keep the stage open
      await get().pause().catch((error) => console.error('关闭演唱时暂停失败', error));
      set({ karaokeOpen: false, lyrics: [] });
      if (currentWindowLabel() === 'karaoke') await emitKaraokeClosed();
      await closeWindow('karaoke');
    },

    play: () => setStatus('player_play'),
    pause: () => setStatus('player_pause'),
    restartSinging: () => setStatus('player_restart'),
    refreshStatus: () => setStatus('player_status'),
    seek: (position) => setStatus('player_seek', { position }),
    setTrackMuted: (track, muted) => setStatus('track_set_muted', { track, muted }),
    setTrackVolume: (track, volume) => setStatus('track_set_volume', { track, volume }),
    setTrackDevice: (track, deviceId) => setStatus('track_set_device', { track, deviceId }),
    getTrackWaveform: (track) => invokeCommand<TrackWaveform>('track_full_waveform_get', { track }),

    saveAudioSettings: async (vocalDevice, accompanimentDevice) => {
      await saveFreshConfig((config) => {
        const devices = { ...config.devices };
        if (vocalDevice !== undefined) devices.vocal = vocalDevice;
        if (accompanimentDevice !== undefined) {
          devices.accompaniment = accompanimentDevice;
          devices.original = accompanimentDevice;
        }
        return {
          ...config,
          devices,
          theme_id: normalizeThemeId(config.theme_id),
          vocal_output_target: 'rack',
          accompaniment_output_target: 'rack',
          original_output_target: 'rack',
        };
      });
      let status = get().status;
      for (const track of ['vocal', 'accompaniment', 'original'] as const) {
        status = await invokeCommand<PlayerStatus>('track_output_target_set', { track, target: 'rack' });
      }
      const config = await invokeCommand<AppConfig>('config_get');
      set({ config, status });
    },

    setTheme: async (themeId) => {
      const id = normalizeThemeId(themeId);
      const saved = await saveFreshConfig((config) => ({ ...config, theme_id: id }));
      applyTheme(id);
      set({ config: saved });
      await emitThemeChanged(id);
    },

    setSkin: async (skinId, options = {}) => {
      const id = normalizeSkin(skinId);
      const saved = await saveFreshConfig((config) => ({
        ...config,
        ui_skin: id,
        ui_skin_picked: options.markPicked === true ? true : (config.ui_skin_picked ?? false),
      }));
      applySkin();
      set({ config: saved });
      await emitSkinChanged(id);
    },

    getCacheInfo: () => invokeCommand<CacheInfo>('cache_get_info'),
    setCachePath: async (path) => {
      const info = await invokeCommand<CacheInfo>('cache_set_path', { path });
      set({ config: await invokeCommand<AppConfig>('config_get') });
      return info;
    },
    openCacheDir: () => invokeCommand<string>('cache_open_dir'),
    clearCache: () => invokeCommand<CacheInfo>('cache_clear'),
  };
});
