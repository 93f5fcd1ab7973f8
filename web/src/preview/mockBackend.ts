// The in-page backend of browser preview mode: answers each native command in
// the shape of the real command's result from a small in-memory state seeded
// with demo data. Everything is lost when the page reloads.

import type {
  AppConfig,
  AudioDeviceInfo,
  CacheInfo,
  LyricLine,
  PlayerStatus,
  QueueItem,
  RvcJobStatus,
  Song,
  TrackName,
  TrackState,
  VoiceModelEntry,
} from '../types';

const DEFAULT_CACHE_PATH = 'D:\\Moravel\\cache';
const WEIGHTS_DIR = 'D:\\Moravel\\ai-runtime\\weights';
const RUNTIME_DIR = 'D:\\Moravel\\ai-runtime';
const LOGS_DIR = 'D:\\Moravel\\ai-runtime\\logs';
const PREVIEW_LIMIT = 45;

const DEMO_TITLES: ReadonlyArray<readonly [string, string]> = [
  ['晚风里的歌', '林夏'],
  ['星河小站', '周野'],
  ['海边的信', '苏沐'],
  ['城市灯火', '陈默'],
  ['夏日汽水', '白榆'],
  ['夜航船', '顾北'],
  ['雨后彩虹', '温言'],
  ['远方的你', '许知远'],
];
const PLAY_FACTORS = [1.61, 1.26, 1.86, 0.97, 2.85, 2.21, 2.57, 2.57];

const LYRIC_STARTS = [0, 8.5, 15.2, 23.8, 32.4, 43.1, 54.6, 68.2];
const LYRIC_TEXTS = [
  '前奏播放中，准备开口',
  '晚风吹过旧街口',
  '灯光落在你肩头',
  '我们唱着同一首歌',
  '把心事轻轻说出口',
  '星星在天边闪烁',
  '旋律陪我们走',
  '今夜不说再见',
];

function nowSeconds(): number {
  return Math.floor(Date.now() / 1000);
}

function demoSongs(loadedAt: number): Song[] {
  return DEMO_TITLES.map(([title, artist], index) => {
    const n = index + 1;
    const folder = `D:/我的音乐/我的歌单/${title}`;
    return {
      id: `mock-${n}`,
      name: `${title}（演示音色）`,
      artist,
      folder_path: folder,
      accompaniment_path: `${folder}/伴奏.wav`,
      vocal_path: `${folder}/演示音色.wav`,
      original_path: `${folder}/原唱人声.wav`,
      harmony_path: `${folder}/和声.wav`,
      lyric_path: `${folder}/${title}.lrc`,
      has_original: true,
      duration: 229,
      play_count: Math.round(PLAY_FACTORS[index]! * 1_000_000),
      created_at: loadedAt - index * 3600,
      source: 'rvc',
      cloud_track_id: null,
      parent_song_id: `cloud-${n}`,
      voice_model_id: 'demo-voice',
      folder_name: null,
    };
  });
}

/** The demo lyrics: each character one word, each line four seconds long. */
export function demoLyrics(): LyricLine[] {
  return LYRIC_STARTS.map((time, index) => {
    const text = LYRIC_TEXTS[index]!;
    const chars = Array.from(text);
    const step = 4 / chars.length;
    return {
      time,
      end_time: time + 4,
      text,
      words: chars.map((char, i) => ({ text: char, start_time: time + i * step, end_time: time + (i + 1) * step })),
    };
  });
}

/** The demo vocal waveform, 800 samples. */
export function demoWaveform(): number[] {
  const samples: number[] = [];
  for (let e = 0; e < 800; e += 1) {
    const r = Math.sin(0.045 * e) * 0.34 + Math.sin(0.173 * e) * 0.2;
    const s = Math.sin(0.011 * e + 1.8) * 0.18;
    const a = 0.34 + Math.max(0, Math.sin(0.026 * e - 0.7)) * 0.46;
    samples.push(Math.min(1, Math.max(0.04, Math.abs(r + s) * a + 0.05)));
  }
  return samples;
}

function defaultConfig(): AppConfig {
  return {
    library_path: 'D:\\我的音乐\\我的歌单',
    cache_path: '',
    auto_scan: true,
    recording_device: null,
    devices: { accompaniment: null, vocal: null, original: null },
    volumes: { accompaniment: 0.72, vocal: 0.66, original: 0.58 },
    muted: { accompaniment: false, vocal: false, original: true },
    window_width: 1000,
    window_height: 675,
    theme_id: 'moravel',
    ui_skin: 'player',
    ui_skin_picked: true,
    vocal_output_target: 'rack',
    accompaniment_output_target: 'rack',
    original_output_target: 'rack',
  };
}

interface MockState {
  config: AppConfig;
  customCachePath: string;
  library: Song[];
  cloudSongs: Song[];
  voiceModels: VoiceModelEntry[];
  queue: QueueItem[];
  player: {
    song: Song | null;
    mode: 'normal' | 'preview';
    limit: number;
    playing: boolean;
    clockStart: number;
    position: number;
  };
  job: RvcJobStatus | null;
  jobSource: Song | null;
  jobModel: VoiceModelEntry | null;
  jobResult: Song | null;
}

function seed(): MockState {
  return {
    config: defaultConfig(),
    customCachePath: '',
    library: demoSongs(nowSeconds()),
    cloudSongs: [],
    voiceModels: [
      {
        id: 'demo-voice',
        name: '演示音色',
        modelPath: `${WEIGHTS_DIR}\\demo-voice.pth`,
        indexPath: null,
        fingerprint: 'mock-demo-voice-sha256',
      },
    ],
    queue: [],
    player: { song: null, mode: 'normal', limit: PREVIEW_LIMIT, playing: false, clockStart: Date.now(), position: 0 },
    job: null,
    jobSource: null,
    jobModel: null,
    jobResult: null,
  };
}

let state = seed();

// A conversion job succeeds at its first poll unless a test asks for a slower one.
let jobPollsToFinish = 1;
let jobPollsSeen = 0;

// Preview has no local runtime unless a test gives it one.
let localRuntimeReady = false;

/** Test hook: the local conversion runtime counts as installed and ready. */
export function setMockLocalRuntime(ready: boolean): void {
  localRuntimeReady = ready;
}

/** Test hook: the mock job runs this many polls (its progress rising) before it succeeds. */
export function setMockJobPolls(polls: number): void {
  jobPollsToFinish = Math.max(1, Math.floor(polls));
}

/** Starts the mock over from its demo data (the page-reload equivalent). */
export function resetMockBackend(): void {
  state = seed();
  jobPollsToFinish = 1;
  jobPollsSeen = 0;
  localRuntimeReady = false;
}

/** Replaces my playlist (preview test hook). */
export function seedMockLibrary(songs: Song[]): void {
  state.library = songs.map((song) => ({ ...song }));
}

/** `count` generated songs in the shape of the demo songs, newest first. */
export function generatedSongs(count: number, loadedAt = nowSeconds()): Song[] {
  const songs: Song[] = [];
  for (let n = 1; n <= count; n += 1) {
    const [title, artist] = DEMO_TITLES[(n - 1) % DEMO_TITLES.length]!;
    const name = `${title} ${n}`;
    const folder = `D:/我的音乐/我的歌单/${name}`;
    songs.push({
      id: `mock-gen-${n}`,
      name,
      artist,
      folder_path: folder,
      accompaniment_path: `${folder}/伴奏.wav`,
      vocal_path: `${folder}/人声.wav`,
      original_path: `${folder}/原唱人声.wav`,
      harmony_path: null,
      lyric_path: `${folder}/${title}.lrc`,
      has_original: true,
      duration: 180 + (n % 90),
      play_count: n * 1000,
      created_at: loadedAt - n * 60,
      source: n % 3 === 0 ? 'local' : 'rvc',
      cloud_track_id: null,
      parent_song_id: null,
      voice_model_id: null,
      folder_name: null,
    });
  }
  return songs;
}

// ---- player clock ----

function duration(): number {
  const { song, mode, limit } = state.player;
  const songDuration = song?.duration ?? 0;
  if (mode !== 'preview') return song ? songDuration : 0;
  return Math.min(songDuration > 0 ? songDuration : limit, limit);
}

function elapsed(): number {
  return state.player.playing ? (Date.now() - state.player.clockStart) / 1000 : 0;
}

function currentTime(): number {
  return Math.min(state.player.position + elapsed(), duration());
}

function trackState(name: TrackName, loaded: boolean, muted: boolean): TrackState {
  return {
    name,
    is_loaded: loaded,
    is_muted: muted,
    volume: state.config.volumes[name] ?? 0,
    device: state.config.devices[name] ?? null,
  };
}

function status(): PlayerStatus {
  const { song, mode } = state.player;
  if (mode === 'preview' && state.player.playing && currentTime() >= duration()) {
    state.player.playing = false;
    state.player.position = duration();
  }
  const loaded = !!song;
  const tracks =
    mode === 'preview'
      ? {
          accompaniment: trackState('accompaniment', loaded, false),
          vocal: trackState('vocal', false, true),
          original: trackState('original', loaded && !!song?.original_path, false),
        }
      : {
          accompaniment: trackState('accompaniment', loaded, false),
          vocal: trackState('vocal', loaded, false),
          original: trackState('original', loaded && !!song?.has_original, state.config.muted.original ?? false),
        };
  return {
    is_playing: state.player.playing,
    current_time: currentTime(),
    duration: duration(),
    current_song: song,
    tracks,
  };
}

function startClock(): void {
  state.player.clockStart = Date.now();
}

// ---- helpers ----

function text(args: Record<string, unknown>, key: string): string {
  const value = args[key];
  return typeof value === 'string' ? value : '';
}

function record(args: Record<string, unknown>, key: string): Record<string, unknown> {
  const value = args[key];
  return value && typeof value === 'object' ? (value as Record<string, unknown>) : {};
}

function trackOf(args: Record<string, unknown>): TrackName {
  const track = text(args, 'track');
  return track === 'accompaniment' || track === 'original' ? track : 'vocal';
}

function cacheInfo(sizeBytes: number, subdirs: string[]): CacheInfo {
  const custom = state.customCachePath.trim();
  return { path: custom || DEFAULT_CACHE_PATH, isDefault: !custom, exists: true, sizeBytes, subdirs };
}

function searchLibrary(query: string): Song[] {
  const needle = query.trim().toLowerCase();
  if (!needle) return [...state.library];
  return state.library.filter((song) => `${song.name}${song.artist}`.toLowerCase().includes(needle));
}

function requireSong(songId: string): Song {
  const song =
    state.library.find((item) => item.id === songId) ?? state.queue.find((item) => item.song.id === songId)?.song;
  if (!song) throw new Error('歌曲不存在');
  return song;
}

function fileName(file: unknown): string | null {
  if (file && typeof file === 'object') {
    const name = (file as Record<string, unknown>).fileName;
    if (typeof name === 'string' && name) return name;
  }
  return null;
}

function importCloudTrack(track: Record<string, unknown>): Song {
  const id = String(track.id ?? '');
  const folderName = typeof track.folderName === 'string' ? track.folderName : '';
  const folder = `D:/Moravel/cache/cloud-music/${folderName}`;
  const stems = record(track, 'tracks');
  const harmony = fileName(stems.harmony);
  let lyrics = fileName(stems.lyrics);
  if (!lyrics && typeof track.lyricsText === 'string' && track.lyricsText) lyrics = '歌词.lrc';
  const song: Song = {
    id: `cloud-${id}`,
    name: typeof track.title === 'string' ? track.title : '',
    artist: typeof track.artist === 'string' ? track.artist : '',
    folder_path: folder,
    accompaniment_path: `${folder}/伴奏.wav`,
    vocal_path: `${folder}/原唱人声.wav`,
    original_path: null,
    harmony_path: harmony ? `${folder}/${harmony}` : null,
    lyric_path: lyrics ? `${folder}/${lyrics}` : null,
    has_original: true,
    duration: 229,
    play_count: 1_200_000,
    created_at: nowSeconds(),
    source: 'cloud',
    cloud_track_id: Number(track.id),
    parent_song_id: null,
    voice_model_id: null,
    folder_name: folderName,
  };
  state.cloudSongs = [song, ...state.cloudSongs.filter((item) => item.id !== song.id)];
  return song;
}

function deviceList(count: number, input: boolean): AudioDeviceInfo[] {
  return Array.from({ length: count }, (_, index) => ({
    device_id: index,
    name: input ? `演示录音设备 ${index + 1}` : `演示输出设备 ${index + 1}`,
    channels: input && index === 0 ? 1 : 2,
    sample_rate: 44100,
    is_default: index === 0,
  }));
}

function runtimeStatus(status: string, message: string, missingRemote: string[]) {
  return {
    status,
    progress: 0,
    message,
    runtimeDir: RUNTIME_DIR,
    remoteReady: false,
    missingRemote,
    localReady: false,
    selectedVariant: null,
  };
}

function sidecar() {
  return { running: true, port: 5055, runtimeVersion: 'mock', device: 'cpu', cudaAvailable: false };
}

function emptyJob(jobId: string, status: string, progress: number, message: string): RvcJobStatus {
  return { jobId, status, progress, message, outputAudioPath: null, outputHarmonyPath: null, errorMessage: null, song: null };
}

function buildResultSong(source: Song, model: VoiceModelEntry): Song {
  const name = `${source.name}（${model.name}）`;
  const folder = `${state.config.library_path}\\${name}-mock`;
  return {
    id: `rvc-${source.id}`,
    name,
    artist: source.artist,
    folder_path: folder,
    accompaniment_path: `${folder}\\伴奏.wav`,
    vocal_path: `${folder}\\人声.wav`,
    original_path: `${folder}\\原唱人声.wav`,
    harmony_path: source.harmony_path ? `${folder}\\和声.wav` : null,
    lyric_path: source.lyric_path ? `${folder}\\歌词.lrc` : null,
    has_original: true,
    duration: source.duration,
    play_count: 0,
    created_at: nowSeconds(),
    source: 'rvc',
    cloud_track_id: source.cloud_track_id ?? null,
    parent_song_id: source.id,
    voice_model_id: model.id,
    folder_name: `${name}-mock`,
  };
}

type Handler = (args: Record<string, unknown>) => unknown;

const HANDLERS: Record<string, Handler> = {
  clipboard_read_text: async () => {
    try {
      return await navigator.clipboard.readText();
    } catch {
      return '';
    }
  },
  config_get: () => structuredClone(state.config),
  config_save: (args) => {
    const config = record(args, 'config') as unknown as AppConfig;
    state.config = {
      ...structuredClone(config),
      vocal_output_target: 'rack',
      accompaniment_output_target: 'rack',
      original_output_target: 'rack',
    };
    return structuredClone(state.config);
  },
  cache_get_info: () => cacheInfo(12 * 1024 * 1024, ['cloud-music', 'remote-rvc']),
  cache_set_path: (args) => {
    state.customCachePath = text(args, 'path');
    state.config.cache_path = state.customCachePath;
    return cacheInfo(0, []);
  },
  cache_open_dir: () => cacheInfo(0, []).path,
  cache_clear: () => cacheInfo(0, []),
  library_scan: (args) => {
    const path = text(args, 'path');
    if (path) state.config.library_path = path;
    return [...state.library];
  },
  library_search: (args) => searchLibrary(text(args, 'query')),
  my_playlist_search: (args) => searchLibrary(text(args, 'query')),
  my_playlist_list: () => [...state.library],
  my_playlist_remove: (args) => {
    const songId = text(args, 'songId');
    state.library = state.library.filter((song) => song.id !== songId);
    state.queue = state.queue.filter((item) => item.song.id !== songId);
    return [...state.library];
  },
  cloud_track_import: (args) => importCloudTrack(record(args, 'track')),
  queue_add: (args) => {
    const songId = text(args, 'songId');
    const song = state.library.find((item) => item.id === songId);
    if (!song) throw new Error('歌曲不存在');
    const existing = state.queue.find((item) => item.song.id === songId);
    if (existing) return existing;
    const item: QueueItem = { queue_id: `queue-${songId}`, song, created_at: nowSeconds() };
    state.queue.push(item);
    return item;
  },
  queue_remove: (args) => {
    const queueId = text(args, 'queueId');
    state.queue = state.queue.filter((item) => item.queue_id !== queueId);
    return [...state.queue];
  },
  queue_list: () => [...state.queue],
  song_load_for_singing: (args) => {
    const song = requireSong(text(args, 'songId'));
    state.player = { ...state.player, song, mode: 'normal', playing: false, position: 0 };
    return song;
  },
  song_load_for_preview: (args) => {
    const song = state.cloudSongs.find((item) => item.id === text(args, 'songId'));
    if (!song) throw new Error('试听歌曲不存在');
    const requested = args.limitSeconds;
    const limit =
      typeof requested === 'number' && Number.isFinite(requested)
        ? Math.min(PREVIEW_LIMIT, Math.max(1, requested))
        : PREVIEW_LIMIT;
    state.player = {
      ...state.player,
      song: { ...song, original_path: song.vocal_path, has_original: true },
      mode: 'preview',
      limit,
      playing: false,
      position: 0,
    };
    return status();
  },
  song_lyrics_get: () => demoLyrics(),
  player_play: () => {
    if (state.player.mode === 'preview' && currentTime() >= duration() - 0.05) state.player.position = 0;
    if (!state.player.playing) {
      startClock();
      state.player.playing = true;
    }
    return status();
  },
  player_pause: () => {
    state.player.position = currentTime();
    state.player.playing = false;
    return status();
  },
  player_seek: (args) => {
    if (!state.player.song) throw new Error('未加载歌曲');
    const position = args.position;
    if (typeof position !== 'number' || !Number.isFinite(position)) throw new Error('播放位置无效');
    const end = duration();
    const target = Math.min(end, Math.max(0, position));
    const wasPlaying = state.player.playing;
    state.player.position = target;
    startClock();
    state.player.playing = wasPlaying && target < end;
    return status();
  },
  player_stop: () => {
    state.player = { ...state.player, song: null, mode: 'normal', playing: false, position: 0 };
    return status();
  },
  player_restart: () => {
    if (!state.player.song) throw new Error('未加载歌曲');
    state.player.position = 0;
    startClock();
    state.player.playing = true;
    return status();
  },
  player_status: () => status(),
  track_set_muted: (args) => {
    const track = trackOf(args);
    if (!(track === 'original' && state.player.mode === 'preview')) state.config.muted[track] = args.muted === true;
    return status();
  },
  track_set_volume: (args) => {
    state.config.volumes[trackOf(args)] = Number(args.volume);
    return status();
  },
  track_set_device: (args) => {
    const device = args.deviceId;
    state.config.devices[trackOf(args)] = typeof device === 'number' ? device : null;
    return status();
  },
  track_full_waveform_get: (args) =>
    text(args, 'track') === 'vocal' && state.player.song
      ? { samples: demoWaveform(), duration: duration(), position: 0 }
      : { samples: [], duration: 0, position: 0 },
  devices_list: () => deviceList(2, false),
  input_devices_list: () => deviceList(3, true),
  device_play_test_tone: () => null,
  vocal_rack_open_dir: () => null,
  vocal_rack_test_tone: () => null,
  vocal_rack_test_tone_track: () => null,
  rvc_append_client_log: () => null,
  rvc_stop_sidecar: () => null,
  vocal_rack_status: () => ({
    installed: false,
    allInstalled: false,
    updateRequired: false,
    bundledPluginPresent: false,
    bundledPluginPath: '',
    installPath: '',
    connected: false,
    producerAlive: false,
    playing: false,
    sampleRate: 0,
    channels: 2,
    message: '浏览器预览模式：机架插件仅桌面端可用',
    tracks: [],
  }),
  vocal_rack_install: () => {
    throw new Error('浏览器预览模式不支持安装 VST3 插件');
  },
  vocal_output_target_set: () => {
    state.config.vocal_output_target = 'rack';
    return status();
  },
  track_output_target_set: (args) => {
    state.config[`${trackOf(args)}_output_target`] = 'rack';
    return status();
  },
  rvc_get_install_state: () => ({
    runtimeDir: RUNTIME_DIR,
    sidecarScript: 'D:\\Moravel\\rvc-sidecar\\rvc_http_service.py',
    installed: true,
    hasPython: true,
    voiceModelCount: state.voiceModels.length,
    mode: 'cpu',
    message: 'CPU 模式较慢',
  }),
  rvc_list_voice_models: () => [...state.voiceModels],
  rvc_read_runtime_logs: () => ({
    logsDir: LOGS_DIR,
    clientLogPath: `${LOGS_DIR}\\client.log`,
    sidecarLogPath: `${LOGS_DIR}\\sidecar.log`,
    vocalVstLogPath: 'D:\\Moravel\\logs\\MoravelVocal-vst3.log',
    accompVstLogPath: 'D:\\Moravel\\logs\\MoravelAccomp-vst3.log',
    content: '浏览器预览模式没有真实运行日志。',
  }),
  rvc_open_runtime_logs_dir: () => LOGS_DIR,
  rvc_get_runtime_download_status: () =>
    localRuntimeReady
      ? { ...runtimeStatus('succeeded', '本地转换环境已就绪', []), progress: 100, localReady: true }
      : runtimeStatus('failed', '远端资源未就绪（浏览器预览无真实下载）', ['CPU 运行环境包 (runtime-cpu)']),
  rvc_start_runtime_download: () => {
    throw new Error('远端资源未就绪：浏览器预览无法下载运行环境');
  },
  rvc_uninstall_runtime: () => runtimeStatus('idle', '尚未配置本地转换环境', []),
  rvc_runtime_assets_present: () => localRuntimeReady,
  rvc_download_voice_model: (args) => {
    const request = record(args, 'request');
    const fingerprint = typeof request.fingerprint === 'string' && request.fingerprint ? request.fingerprint : 'mock-demo-voice-sha256';
    const name = typeof request.name === 'string' && request.name ? request.name : fingerprint.slice(0, 12);
    const model: VoiceModelEntry = {
      id: fingerprint,
      name,
      modelPath: `${WEIGHTS_DIR}\\${fingerprint}.pth`,
      indexPath: null,
      fingerprint,
    };
    if (!state.voiceModels.some((item) => item.fingerprint === fingerprint)) state.voiceModels.push(model);
    return model;
  },
  rvc_create_job: (args) => {
    const request = record(args, 'request');
    const songId = typeof request.songId === 'string' ? request.songId : '';
    state.jobSource =
      state.cloudSongs.find((song) => song.id === songId) ??
      state.library.find((song) => song.id === songId) ??
      state.library[0] ??
      null;
    state.jobModel = state.voiceModels.find((model) => model.id === request.voiceModelId) ?? state.voiceModels[0] ?? null;
    state.jobResult = null;
    jobPollsSeen = 0;
    const device = request.device === 'cpu' ? 'CPU' : 'GPU';
    state.job = emptyJob('mock-rvc-job', 'running', 12, `正在使用${device}转换音色`);
    return { ...state.job };
  },
  rvc_get_job: () => {
    if (!state.job) throw new Error('任务不存在');
    jobPollsSeen += 1;
    if (state.job.status === 'running' && jobPollsSeen < jobPollsToFinish) {
      state.job = { ...state.job, progress: Math.round(12 + (88 * jobPollsSeen) / jobPollsToFinish) };
      return { ...state.job };
    }
    if (state.jobSource && state.jobModel) {
      state.jobResult = buildResultSong(state.jobSource, state.jobModel);
      state.job = {
        ...state.job,
        status: 'succeeded',
        progress: 100,
        message: '转换完成',
        outputAudioPath: state.jobResult.vocal_path,
        outputHarmonyPath: state.jobResult.harmony_path,
      };
    }
    return { ...state.job };
  },
  rvc_commit_job: (args) => {
    const request = args.request && typeof args.request === 'object' ? record(args, 'request') : args;
    if (!request.generationId || !request.accessToken) throw new Error('缺少服务端 generationId，无法确认扣费');
    if (!state.job || state.job.status !== 'succeeded' || !state.jobResult) {
      throw new Error('音色转换尚未成功，不能写入我的歌单');
    }
    const result = state.jobResult;
    state.library = [result, ...state.library.filter((song) => song.id !== result.id)];
    state.job = { ...state.job, song: result };
    return { ...state.job };
  },
  rvc_get_capabilities: () => sidecar(),
  rvc_start_sidecar: () => sidecar(),
  rvc_cancel_job: (args) => {
    state.jobResult = null;
    return emptyJob(text(args, 'jobId'), 'cancelled', 0, '任务已取消');
  },
};

type MockObserver = (command: string, args: Record<string, unknown>) => void;
let observer: MockObserver | null = null;

/** Lets a test page see every command the mock answers (one observer at a time). */
export function observeMockCommands(listener: MockObserver | null): void {
  observer = listener;
}

/** Answers a command as the native side would; rejects with an error carrying the message. */
export async function answerMockCommand(command: string, args: Record<string, unknown> = {}): Promise<unknown> {
  observer?.(command, args ?? {});
  const handler = HANDLERS[command];
  if (!handler) throw new Error(`Mock 未实现命令: ${command}`);
  return handler(args ?? {});
}
