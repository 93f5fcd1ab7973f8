// The karaoke stage's rules as pure functions: which lyric line is active,
// how far its wipe has run, where the waveform window lies, how a pointer maps
// to a time, how times and notices read. The frame loop and the views only
// call these.

import type { LyricLine, PlayerStatus, Song, TrackName } from '../types';

/** A line turns active this long before its time, so the eye is there when the voice starts. */
export const LYRIC_LEAD_SECONDS = 0.18;
/** Height of one lyric line in pixels. */
export const LYRIC_LINE_HEIGHT = 48;
/** Shortest span a word (or an untimed line) is wiped over. */
export const MIN_WORD_SECONDS = 0.08;
/** A last line without words or end time is wiped over this long. */
export const LAST_LINE_SECONDS = 3;
/** Inset of the progress bar's track inside its element, on each side. */
export const PROGRESS_INSET = 6;

/** A lyric line as the stage reads it: placeholder lines have no end time and no words. */
export type StageLine = Omit<LyricLine, 'end_time'> & { end_time?: number | null };

const finite = (value: unknown): value is number => typeof value === 'number' && Number.isFinite(value);
const clamp = (value: number, low: number, high: number) => Math.min(high, Math.max(low, value));

/** The lines shown while a song has no lyrics: eight prompts built from the song. */
export function placeholderLines(song: Pick<Song, 'name' | 'artist'> | null): StageLine[] {
  const name = song?.name || '准备开始演唱';
  const artist = song?.artist ?? '';
  const texts: [number, string][] = [
    [0, artist ? `${artist} - ${name}` : name],
    [6, '前奏正在进入，请跟随伴奏'],
    [14, '把每一句唱进节拍里'],
    [22, '让旋律慢慢铺开'],
    [30, name],
    [38, '用风花撒满烟雨楼'],
    [46, '我与这天下论风流'],
    [54, '下一句即将开始'],
  ];
  return texts.map(([time, text]) => ({ time, text, words: [] }));
}

/** The stored lyrics, or the placeholder lines when there are none. */
export function shownLines(lyrics: LyricLine[], song: Pick<Song, 'name' | 'artist'> | null): StageLine[] {
  return lyrics.length ? lyrics : placeholderLines(song);
}

const STAGE_TRACKS: readonly TrackName[] = ['accompaniment', 'vocal', 'original'];

/**
 * Whether two player statuses look the same on the stage: the same song, playing flag, duration
 * and track switches and volumes. The position is not drawn by the view but by the frame loop, so
 * an answer that only moves it renders nothing.
 */
export function sameStageView(a: PlayerStatus, b: PlayerStatus): boolean {
  if (a === b) return true;
  if (a.is_playing !== b.is_playing || a.duration !== b.duration) return false;
  const x = a.current_song;
  const y = b.current_song;
  if (x !== y && (x?.id !== y?.id || x?.name !== y?.name || x?.artist !== y?.artist)) return false;
  return STAGE_TRACKS.every((track) => {
    const s = a.tracks[track];
    const t = b.tracks[track];
    return s === t || (s?.is_loaded === t?.is_loaded && s?.is_muted === t?.is_muted && s?.volume === t?.volume);
  });
}

/**
 * The active line: the last line whose time is not after position + lead,
 * scanning from the first; 0 when even the first starts later.
 */
export function activeLineIndex(lines: readonly StageLine[], position: number): number {
  const reach = position + LYRIC_LEAD_SECONDS;
  let index = 0;
  for (let i = 0; i < lines.length; i += 1) {
    if (lines[i]!.time > reach) break;
    index = i;
  }
  return index;
}

/** Characters of a text as the wipe weighs them: code points, a pair of surrogates counting once. */
function codePointCount(text: string): number {
  let count = 0;
  for (let i = 0; i < text.length; i += 1) {
    const unit = text.charCodeAt(i);
    const pairedLow = unit >= 0xdc00 && unit <= 0xdfff && i > 0 && text.charCodeAt(i - 1) >= 0xd800 && text.charCodeAt(i - 1) <= 0xdbff;
    if (!pairedLow) count += 1;
  }
  return count;
}

/** How much of one word is sung at `position`, 0..1. */
function wordShare(position: number, start: number, end: number): number {
  if (position >= end) return 1;
  if (position <= start) return 0;
  return clamp((position - start) / Math.max(end - start, MIN_WORD_SECONDS), 0, 1);
}

/**
 * How much of a line has been sung, 0..100, each word weighted by its character count (at least
 * 1). A line without timed words is one word from its time to its end time, else the next line's
 * time, else 3 s on. Read every frame: it builds nothing.
 */
export function lineWipePercent(lines: readonly StageLine[], index: number, position: number): number {
  if (index < 0 || index >= lines.length) return 0;
  const line = lines[index]!;
  let sung = 0;
  let total = 0;
  if (line.words.length) {
    for (let i = 0; i < line.words.length; i += 1) {
      const word = line.words[i]!;
      const weight = Math.max(1, codePointCount(word.text));
      total += weight;
      sung += weight * wordShare(position, word.start_time, word.end_time);
    }
  } else {
    const next = lines[index + 1];
    let end: number;
    if (finite(line.end_time)) end = line.end_time;
    else if (next) end = next.time;
    else end = line.time + LAST_LINE_SECONDS;
    total = Math.max(1, codePointCount(line.text));
    sung = total * wordShare(position, line.time, Math.max(end, line.time + MIN_WORD_SECONDS));
  }
  if (total <= 0) return 0;
  return clamp((100 * sung) / total, 0, 100);
}

/** Vertical offset of the lyric track that centres the active line; null while the viewport has no height. */
export function lyricTrackOffset(viewportHeight: number, index: number): number | null {
  if (!(viewportHeight > 0)) return null;
  return (viewportHeight - LYRIC_LINE_HEIGHT) / 2 - index * LYRIC_LINE_HEIGHT;
}

/** Position as a percentage of the duration, 0..100 (0 without a duration). */
export function progressPercent(position: number, duration: number): number {
  if (!(duration > 0)) return 0;
  return clamp((position / duration) * 100, 0, 100);
}

/** Position as a fraction of the duration, 0..1 (0 without a duration). */
export function positionFraction(position: number, duration: number): number {
  if (!(duration > 0)) return 0;
  return clamp(position / duration, 0, 1);
}

/** The time text: "mm:ss | mm:ss", whole seconds floored, minutes not wrapped at 60. */
export function formatClock(seconds: number): string {
  const whole = Math.max(0, Math.floor(finite(seconds) ? seconds : 0));
  const pad = (value: number) => String(value).padStart(2, '0');
  return `${pad(Math.floor(whole / 60))}:${pad(whole % 60)}`;
}

export function stageTimeText(position: number, duration: number): string {
  return `${formatClock(position)} | ${formatClock(duration)}`;
}

/** A seek target kept to 0..duration; anything that is not a finite number becomes 0. */
export function clampSeek(value: number, duration: number): number {
  if (!finite(value)) return 0;
  return clamp(value, 0, Math.max(0, finite(duration) ? duration : 0));
}

/** The time under a pointer at client x over the progress element. */
export function pointerToTime(clientX: number, left: number, width: number, duration: number): number {
  if (!(width > 0) || !(duration > 0)) return 0;
  const fraction = clamp((clientX - left - PROGRESS_INSET) / Math.max(width - 2 * PROGRESS_INSET, 1), 0, 1);
  return fraction * duration;
}

const KEY_STEPS: Record<string, number> = {
  ArrowLeft: -1,
  ArrowDown: -1,
  ArrowRight: 1,
  ArrowUp: 1,
  PageDown: -10,
  PageUp: 10,
};

export const SEEK_KEYS = new Set([...Object.keys(KEY_STEPS), 'Home', 'End']);

/** The preview a seek key gives from `from`; null for any other key. */
export function keySeekTarget(key: string, from: number, duration: number): number | null {
  if (key === 'Home') return 0;
  if (key === 'End') return clampSeek(duration, duration);
  const step = KEY_STEPS[key];
  if (step === undefined) return null;
  return clampSeek(from + step, duration);
}

const RACK_WORDS = ['机架', '插件', '报到', 'daw', 'moravel人声', 'moravel伴奏'];
export const RACK_HINT = '请先连接 DAW，并在宿主中加载「Moravel人声」与「Moravel伴奏」插件';
export const NOTICE_FALLBACK = '播放控制失败，请稍后重试';
const NOTICE_MAX_CHARS = 80;

/** The text of a failure, whether a bare string (native commands) or an error object. */
export function errorMessage(error: unknown): string {
  if (typeof error === 'string') return error;
  if (error instanceof Error) return error.message;
  if (error && typeof error === 'object' && typeof (error as { message?: unknown }).message === 'string') {
    return (error as { message: string }).message;
  }
  return error === undefined || error === null ? '' : String(error);
}

/** The stage notice for a failure: the rack hint for rack trouble, long texts cut to 80 characters. */
export function stageNoticeText(error: unknown): string {
  const message = errorMessage(error).trim();
  if (!message) return NOTICE_FALLBACK;
  const lower = message.toLowerCase();
  if (RACK_WORDS.some((word) => lower.includes(word))) return RACK_HINT;
  const chars = Array.from(message);
  if (chars.length > NOTICE_MAX_CHARS) return `${chars.slice(0, NOTICE_MAX_CHARS).join('')}…`;
  return message;
}

/** The stored waveform choice: only "false" hides it; an unreadable storage shows it. */
export function waveformVisibleFrom(stored: string | null): boolean {
  return stored !== 'false';
}

/** The slice of the samples the waveform strip shows, and where the play head stands in it. */
export interface WaveformWindow {
  /** samples across the width */
  visible: number;
  /** play head in samples */
  head: number;
  /** first sample at the left edge (fractional) */
  start: number;
  /** first bar drawn */
  first: number;
  /** sub-bar offset of the first bar */
  offset: number;
  /** one past the last bar drawn */
  end: number;
  /** play head as a fraction of the width */
  headX: number;
}

export function waveformWindow(count: number, fraction: number): WaveformWindow {
  const n = Math.max(0, Math.floor(count));
  const visible = Math.max(1, Math.floor(n / 3));
  const head = clamp(finite(fraction) ? fraction : 0, 0, 1) * n;
  const start = waveformStart(count, fraction);
  const first = Math.floor(start);
  return { visible, head, start, first, offset: start - first, end: Math.min(first + visible + 1, n), headX: waveformHeadX(count, fraction) };
}

// The two figures of the window that move with the song, without building the window: the frame
// loop reads them every frame.

/** The first sample at the left edge (fractional): the play head a third of the way in, kept inside the samples. */
export function waveformStart(count: number, fraction: number): number {
  const n = Math.max(0, Math.floor(count));
  const visible = Math.max(1, Math.floor(n / 3));
  const head = clamp(finite(fraction) ? fraction : 0, 0, 1) * n;
  return Math.min(Math.max(0, head - visible / 3), Math.max(0, n - visible));
}

/** The play head as a fraction of the width: a third while the samples scroll, moving at both ends. */
export function waveformHeadX(count: number, fraction: number): number {
  const n = Math.max(0, Math.floor(count));
  const visible = Math.max(1, Math.floor(n / 3));
  const head = clamp(finite(fraction) ? fraction : 0, 0, 1) * n;
  const start = waveformStart(count, fraction);
  if (start === 0) return head / visible;
  if (start === Math.max(0, n - visible)) return (head - start) / visible;
  return 1 / 3;
}

/** Bar pitch, gap, width and corner radius for a canvas width and visible count. */
export function waveformBars(width: number, visible: number): { pitch: number; gap: number; bar: number; radius: number } {
  const pitch = width / Math.max(1, visible);
  const gap = clamp(pitch * 0.42, 0.65, 1.5);
  const bar = Math.max(1, pitch - gap);
  return { pitch, gap, bar, radius: Math.min(2.5, bar / 2) };
}

/** Bar height for a sample on a canvas of this height. */
export function waveformBarHeight(sample: number, canvasHeight: number): number {
  const a = clamp(finite(sample) ? sample : 0, 0, 1);
  return Math.max(2, a ** 0.72 * canvasHeight * 0.86);
}
