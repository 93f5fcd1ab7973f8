// Records exchanged with the native commands, with their JSON keys.

export type TrackName = 'accompaniment' | 'vocal' | 'original';
export type TrackOutputTarget = 'rack' | 'system' | 'both';
export type SongSource = 'local' | 'cloud' | 'rvc' | null;

export const TRACK_NAMES: readonly TrackName[] = ['accompaniment', 'vocal', 'original'];

export interface Song {
  id: string;
  name: string;
  artist: string;
  folder_path: string;
  accompaniment_path: string | null;
  vocal_path: string | null;
  original_path: string | null;
  harmony_path: string | null;
  lyric_path: string | null;
  has_original: boolean;
  duration: number;
  play_count: number;
  created_at: number;
  source: SongSource;
  cloud_track_id?: number | null;
  parent_song_id?: string | null;
  voice_model_id?: string | null;
  folder_name?: string | null;
}

export interface QueueItem {
  queue_id: string;
  song: Song;
  created_at: number;
}

export interface AppConfig {
  library_path: string;
  cache_path: string;
  auto_scan: boolean;
  recording_device: number | null;
  devices: Partial<Record<TrackName, number | null>>;
  volumes: Partial<Record<TrackName, number>>;
  muted: Partial<Record<TrackName, boolean>>;
  window_width: number;
  window_height: number;
  theme_id: string;
  ui_skin: string;
  ui_skin_picked: boolean;
  vocal_output_target: TrackOutputTarget;
  accompaniment_output_target: TrackOutputTarget;
  original_output_target: TrackOutputTarget;
}

export interface TrackState {
  name: TrackName;
  is_loaded: boolean;
  is_muted: boolean;
  volume: number;
  device: number | null;
}

export interface PlayerStatus {
  is_playing: boolean;
  current_time: number;
  duration: number;
  current_song: Song | null;
  tracks: Record<TrackName, TrackState>;
}

export interface LyricWord {
  text: string;
  start_time: number;
  end_time: number;
}

export interface LyricLine {
  time: number;
  end_time: number;
  text: string;
  words: LyricWord[];
}

export interface TrackWaveform {
  samples: number[];
  duration: number;
  position: number;
}

export interface RvcJobStatus {
  jobId: string;
  status: string;
  progress: number;
  message: string;
  outputAudioPath?: string | null;
  outputHarmonyPath?: string | null;
  errorMessage: string | null;
  song: Song | null;
}

export interface CacheInfo {
  path: string;
  isDefault: boolean;
  exists: boolean;
  sizeBytes: number;
  subdirs: string[];
}

export interface VoiceModelEntry {
  id: string;
  name: string;
  modelPath: string;
  indexPath: string | null;
  fingerprint: string;
}

export interface SidecarCapabilities {
  running: boolean;
  port: number | null;
  runtimeVersion: string | null;
  device: string | null;
  cudaAvailable: boolean;
}

export interface RuntimeDownloadStatus {
  status: string;
  progress: number;
  message: string;
  runtimeDir: string;
  remoteReady: boolean;
  missingRemote: string[];
  localReady: boolean;
  selectedVariant: string | null;
}

export interface RuntimeLogs {
  logsDir: string;
  clientLogPath: string;
  sidecarLogPath: string;
  vocalVstLogPath: string;
  accompVstLogPath: string;
  content: string;
}

export interface AudioDeviceInfo {
  device_id: number;
  name: string;
  channels: number;
  sample_rate: number;
  is_default: boolean;
}
