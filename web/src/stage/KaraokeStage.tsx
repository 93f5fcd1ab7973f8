// The karaoke stage: lyrics wiped word by word in step with the player, the
// vocal waveform scrolling under a fixed play head, seeking, play and pause,
// restart, the track switches and the volume panel. It is the whole content of
// the "karaoke" window, and is drawn inside the main window in browser preview.
//
// The stage never plays audio: every action is a player command, and the
// position comes from status answers extrapolated with the stage clock. The
// frame loop writes the moving parts straight onto the elements; React only
// renders what changes at the pace of user actions, and a status answer that
// only moves the position renders nothing.
//
// Frames are asked for only when they show something. While the song plays on
// its own the loop looks every 40 ms whether the lyrics (a new line, the wipe
// run on by a step) or the bottom of the stage (progress, time, waveform)
// would change, and asks for a frame only then, writing what is due; while a
// seek is previewed it runs every frame; at rest it sleeps until a change
// wakes it. A frame is always an animation frame, so a hidden or minimised
// window, which gets none, stops the loop where it stands.

import { AudioWaveform, Check, Pause, Play, RotateCcw, Volume2, X } from 'lucide-react';
import { memo, useCallback, useEffect, useMemo, useRef, useState, type KeyboardEvent, type PointerEvent } from 'react';
import { currentWindowLabel, invokeCommand, isDesktop, openWindow } from '../bridge/bridge';
import { emitKaraokeClosed, onKaraokeSongChanged, onThemeChanged } from '../bridge/events';
import { STORAGE_KEYS, storageGet, storageSet } from '../bridge/storageKeys';
import { useAppStore } from '../stores/appStore';
import { applyTheme } from '../theme/apply';
import type { LyricLine, PlayerStatus, TrackName } from '../types';
import { dragRegionProps } from '../views/WindowTitleBar';
import { createFrameStats, FRAME_CHECK_MS, frameModel, StageFrameWriter, type FrameModel, type FrameStats, type StageElements } from './frameLoop';
import { applySample, clockPosition, freezeClock, initialClock, markAction, statusSample, type ClockState } from './stageClock';
import {
  clampSeek,
  keySeekTarget,
  pointerToTime,
  sameStageView,
  SEEK_KEYS,
  shownLines,
  stageNoticeText,
  stageTimeText,
  waveformVisibleFrom,
  type StageLine,
} from './stageMath';
import { WaveformPainter } from './waveformPainter';
import './stage.css';

export const STATUS_POLL_MS = 900;
export const STAGE_NOTICE_MS = 5200;
export const VOLUME_CLOSE_DELAY_MS = 180;
const TRACKS: readonly [TrackName, string][] = [
  ['accompaniment', '伴奏'],
  ['vocal', '人声'],
  ['original', '原唱'],
];
const LOADER_BARS = Array.from({ length: 42 }, (_, i) => {
  const s = Math.abs(Math.sin(0.58 * i));
  return { scale: 0.24 + s * 0.76, delay: 0.026 * i, height: 8 + s * 34 };
});

/** What the stage shows of its position, for the benchmark and the tests in the real shell. */
export interface StageProbe {
  stats: FrameStats;
  /** the position the frame loop shows at page time `now` */
  positionAt(now: number): number;
  /** the position and page time of the last frame drawn */
  lastFrame: { at: number; position: number };
}

declare global {
  interface Window {
    __moravelStage?: StageProbe;
  }
}

/** How a status answer reached the store: bracketed by the page clock, or not. */
interface StatusMeta {
  sentAt: number;
  receivedAt?: number;
  poll?: boolean;
  jump?: boolean;
}

const LyricLines = memo(function LyricLines({
  lines,
  lineRefs,
}: {
  lines: readonly StageLine[];
  lineRefs: React.RefObject<(HTMLParagraphElement | null)[]>;
}) {
  return (
    <>
      {lines.map((line, index) => (
        <p
          key={`${index}:${line.time}:${line.text}`}
          className="lyric-line"
          ref={(element) => {
            lineRefs.current[index] = element;
          }}
        >
          {/* the active line also holds the wipe's windows on its accent copy (the frame writer's) */}
          <span className="lyric-mask-text" data-text={line.text}>
            {line.text}
          </span>
        </p>
      ))}
    </>
  );
});

/** The status as the stage renders it: kept as it was while an answer changes only the position. */
function useRenderedStatus(): PlayerStatus {
  const shown = useRef<PlayerStatus | null>(null);
  return useAppStore((state) => {
    if (!shown.current || !sameStageView(shown.current, state.status)) shown.current = state.status;
    return shown.current;
  });
}

export function KaraokeStage() {
  const status = useRenderedStatus();
  const lyrics = useAppStore((state) => state.lyrics);
  const inWindow = currentWindowLabel() === 'karaoke';
  const song = status.current_song;
  const songId = song?.id ?? null;
  const duration = status.duration;
  const vocal = status.tracks.vocal;

  const lines = useMemo(() => shownLines(lyrics, song), [lyrics, song]);

  // ---- state of this stage ----
  const [preview, setPreviewState] = useState<number | null>(null);
  const [seekBusy, setSeekBusyState] = useState(false);
  const [optimisticPlaying, setOptimisticPlaying] = useState<boolean | null>(null);
  const [notice, setNotice] = useState('');
  const [waveformVisible, setWaveformVisible] = useState(() =>
    waveformVisibleFrom(storageGet(STORAGE_KEYS.vocalWaveformVisible)),
  );
  const [waveform, setWaveform] = useState<readonly number[]>([]);
  const [waveformLoading, setWaveformLoading] = useState(false);
  const [volumeOpen, setVolumeOpen] = useState(false);
  const [confirmOpen, setConfirmOpen] = useState(false);
  const [confirmBusy, setConfirmBusy] = useState(false);

  const clock = useRef<ClockState>(initialClock());
  const previewRef = useRef<number | null>(null);
  const seekBusyRef = useRef(false);
  const seekSeq = useRef(0);
  const pollInFlight = useRef(false);
  const lyricSongId = useRef<string | null>(null);
  const alive = useRef(true);
  const nextMeta = useRef<StatusMeta | null>(null);
  const linesRef = useRef<readonly StageLine[]>(lines);
  const lineRefs = useRef<(HTMLParagraphElement | null)[]>([]);
  const viewportRef = useRef<HTMLDivElement>(null);
  const viewportHeight = useRef(0);
  const trackRef = useRef<HTMLDivElement>(null);
  const progressRef = useRef<HTMLDivElement>(null);
  const sliderRef = useRef<HTMLInputElement>(null);
  const timeRef = useRef<HTMLSpanElement>(null);
  const canvasRef = useRef<HTMLCanvasElement>(null);
  /** Runs the frame loop again when it sleeps. */
  const wake = useRef<() => void>(() => undefined);
  const painter = useRef<WaveformPainter | null>(null);
  const writer = useRef(new StageFrameWriter());
  const waveformActive = useRef(false);
  const noticeTimer = useRef<ReturnType<typeof setTimeout>>(undefined);
  const volumeTimer = useRef<ReturnType<typeof setTimeout>>(undefined);
  const capturedPointer = useRef<number | null>(null);

  const setPreview = (value: number | null) => {
    previewRef.current = value;
    setPreviewState(value);
    wake.current();
  };
  const setSeekBusy = (value: boolean) => {
    seekBusyRef.current = value;
    setSeekBusyState(value);
    wake.current();
  };

  const showNotice = useCallback((message: string) => {
    const text = message.trim();
    if (!text || !alive.current) return;
    setNotice(text);
    clearTimeout(noticeTimer.current);
    noticeTimer.current = setTimeout(() => setNotice(''), STAGE_NOTICE_MS);
  }, []);

  const log = (message: string) => void useAppStore.getState().appendClientLog(message);

  // ---- status answers into the store and the clock ----

  /** Stores a status answer that this stage bracketed with the page clock. */
  const storeStatus = useCallback((next: PlayerStatus, meta: StatusMeta, extra?: { lyrics: LyricLine[] }) => {
    if (!alive.current || meta.sentAt < clock.current.actedAt) return false;
    nextMeta.current = meta;
    useAppStore.setState(extra ? { status: next, lyrics: extra.lyrics } : { status: next });
    nextMeta.current = null;
    return true;
  }, []);

  /** A status answer bracketed by the page clock: player_status or a player command. */
  const bracketed = useCallback(async (call: () => Promise<PlayerStatus>, meta: Omit<StatusMeta, 'sentAt'> = {}) => {
    const sentAt = performance.now();
    const next = await call();
    return { next, meta: { ...meta, sentAt, receivedAt: performance.now() } };
  }, []);

  // Every stored status moves the clock; one the stage did not bracket counts as read when stored.
  // While the song plays the running loop picks the new clock up by itself; a clock that stands
  // wakes the loop only when it moved.
  useEffect(() => {
    const take = (next: PlayerStatus) => {
      const now = performance.now();
      const meta = nextMeta.current ?? { sentAt: now };
      const before = clock.current;
      const after = applySample(before, statusSample(next, { ...meta, receivedAt: meta.receivedAt ?? now })).clock;
      clock.current = after;
      if (after.playing !== before.playing || (!after.playing && (after.base !== before.base || after.duration !== before.duration))) {
        wake.current();
      }
    };
    take(useAppStore.getState().status);
    return useAppStore.subscribe((state, previous) => {
      if (state.status !== previous.status) take(state.status);
    });
  }, []);

  const poll = useCallback(async () => {
    if (seekBusyRef.current || pollInFlight.current) return;
    pollInFlight.current = true;
    try {
      const { next, meta } = await bracketed(() => invokeCommand<PlayerStatus>('player_status'), { poll: true });
      storeStatus(next, meta);
    } catch {
      // a failing poll is ignored: the clock goes on from the last status
    } finally {
      pollInFlight.current = false;
    }
  }, [bracketed, storeStatus]);

  // ---- mounting: first load, events, unload, polling ----
  useEffect(() => {
    alive.current = true;
    const lyricsFor = (id: string | null) =>
      id ? invokeCommand<LyricLine[]>('song_lyrics_get', { songId: id }).catch(() => [] as LyricLine[]) : Promise.resolve([]);

    (async () => {
      try {
        const { next, meta } = await bracketed(() => invokeCommand<PlayerStatus>('player_status'));
        const id = next.current_song?.id ?? null;
        if (!id) {
          storeStatus(next, meta, { lyrics: [] });
          return;
        }
        lyricSongId.current = id;
        storeStatus(next, meta);
        const lines = await lyricsFor(id);
        if (alive.current && lyricSongId.current === id) useAppStore.setState({ lyrics: lines });
      } catch (error) {
        console.error('K 歌窗初始化播放状态失败', error);
      }
    })();

    const stops = [
      onThemeChanged((themeId) => applyTheme(themeId)),
      onKaraokeSongChanged(async (eventSongId) => {
        try {
          const { next, meta } = await bracketed(() => invokeCommand<PlayerStatus>('player_status'), { jump: true });
          const id = eventSongId || next.current_song?.id || null;
          lyricSongId.current = id;
          const lines = await lyricsFor(id);
          if (alive.current && lyricSongId.current === id) storeStatus(next, meta, { lyrics: lines });
        } catch (error) {
          console.error('K 歌窗响应切歌事件失败', error);
        }
      }),
    ];

    const onUnload = () => {
      void emitKaraokeClosed();
      invokeCommand('player_pause').catch(() => undefined);
    };
    if (inWindow) window.addEventListener('pagehide', onUnload);

    const timer = setInterval(() => void poll(), STATUS_POLL_MS);
    return () => {
      alive.current = false;
      clearInterval(timer);
      clearTimeout(noticeTimer.current);
      clearTimeout(volumeTimer.current);
      if (inWindow) window.removeEventListener('pagehide', onUnload);
      stops.forEach((stop) => void stop.then((unlisten) => unlisten()));
    };
  }, [bracketed, inWindow, poll, storeStatus]);

  // ---- lyric follow-up when the player's song changes ----
  useEffect(() => {
    if (!songId || songId === lyricSongId.current) return;
    lyricSongId.current = songId;
    invokeCommand<LyricLine[]>('song_lyrics_get', { songId })
      .catch(() => [] as LyricLine[])
      .then((lines) => {
        if (alive.current && lyricSongId.current === songId) useAppStore.setState({ lyrics: lines });
      });
  }, [songId]);

  // ---- the vocal waveform of the song ----
  useEffect(() => {
    setWaveform([]);
    if (!songId || !vocal.is_loaded) {
      setWaveformLoading(false);
      return;
    }
    let current = true;
    setWaveformLoading(true);
    useAppStore
      .getState()
      .getTrackWaveform('vocal')
      .then((reply) => {
        if (current) setWaveform(Array.isArray(reply?.samples) ? reply.samples : []);
      })
      .catch((error) => {
        if (current) console.error('加载人声波形失败', error);
      })
      .finally(() => {
        if (current) setWaveformLoading(false);
      });
    return () => {
      current = false;
    };
  }, [songId, vocal.is_loaded]);

  // ---- lines: every change re-marks the active line and re-positions the track ----
  useEffect(() => {
    linesRef.current = lines;
    lineRefs.current.length = lines.length;
    writer.current.invalidate();
  }, [lines]);

  useEffect(() => {
    const viewport = viewportRef.current;
    if (!viewport) return;
    viewportHeight.current = viewport.clientHeight;
    const observer = new ResizeObserver(() => {
      viewportHeight.current = viewport.clientHeight;
      wake.current();
    });
    observer.observe(viewport);
    // a line's text changes its width when the interface font arrives: the wipe measures it again
    const fonts = document.fonts;
    const remeasure = () => {
      writer.current.remeasure();
      wake.current();
    };
    fonts?.addEventListener?.('loadingdone', remeasure);
    return () => {
      observer.disconnect();
      fonts?.removeEventListener?.('loadingdone', remeasure);
    };
  }, []);

  // ---- the waveform canvas: size, theme, samples, active flag ----
  const showDisplay = waveformVisible && !(waveformLoading && waveform.length === 0);
  useEffect(() => {
    const canvas = canvasRef.current;
    if (!showDisplay || !canvas?.parentElement) {
      painter.current = null;
      return;
    }
    const box = canvas.parentElement;
    const paint = new WaveformPainter(canvas);
    painter.current = paint;
    const measure = () => {
      paint.resize(box.clientWidth, box.clientHeight, window.devicePixelRatio);
      wake.current();
    };
    measure();
    const sizes = new ResizeObserver(measure);
    sizes.observe(box);
    const themes = new MutationObserver(() => {
      paint.themeChanged();
      wake.current();
    });
    themes.observe(document.documentElement, { attributes: true, attributeFilter: ['data-theme'] });
    return () => {
      sizes.disconnect();
      themes.disconnect();
      if (painter.current === paint) painter.current = null;
    };
  }, [showDisplay]);

  useEffect(() => {
    painter.current?.setSamples(waveform);
  }, [waveform, showDisplay]);

  waveformActive.current = status.is_playing && vocal.is_loaded && !vocal.is_muted && vocal.volume > 0;
  // whatever a render changed (lines, samples, the active flag, the toggles) gets its frame
  useEffect(() => wake.current());

  // ---- the frame loop ----
  useEffect(() => {
    const stats = createFrameStats();
    const probe: StageProbe = {
      stats,
      positionAt: (now) => previewRef.current ?? clockPosition(clock.current, now),
      lastFrame: { at: 0, position: 0 },
    };
    window.__moravelStage = probe;
    // built once: a frame writes into these and allocates nothing
    const model = {} as FrameModel;
    const elements: StageElements = {
      get progress() {
        return progressRef.current;
      },
      get slider() {
        return sliderRef.current;
      },
      get time() {
        return timeRef.current;
      },
      get track() {
        return trackRef.current;
      },
      lines: lineRefs.current,
    };
    const seekLocked = () => previewRef.current !== null || seekBusyRef.current;
    /** The frame at page time `now` (ms), into `model`; its position. */
    const modelAt = (now: number) => {
      const c = clock.current;
      const position = previewRef.current ?? clockPosition(c, now);
      frameModel(position, c.duration, linesRef.current, model);
      return position;
    };
    const lyricsDue = () => writer.current.lyricsDue(model, viewportHeight.current);
    const bottomDue = (now: number) =>
      writer.current.bottomDue(model, clock.current.duration) || !!painter.current?.due(model.fraction, now);
    /** Whether frames are paced: the song plays on its own and nothing waits to be drawn at once. */
    const paced = () => clock.current.playing && !seekLocked() && !writer.current.pending && !painter.current?.pending;

    let frame = 0;
    let timer: ReturnType<typeof setTimeout> | undefined;
    const request = () => {
      if (timer !== undefined) clearTimeout(timer);
      timer = undefined;
      if (!frame) frame = requestAnimationFrame(tick);
    };
    // while the song plays: a frame when one would show anything, else a look again later
    const check = () => {
      timer = undefined;
      const now = performance.now();
      modelAt(now);
      if (!paced() || lyricsDue() || bottomDue(now)) request();
      else if (clock.current.playing) timer = setTimeout(check, FRAME_CHECK_MS);
    };
    function tick() {
      frame = 0;
      const started = performance.now();
      const position = modelAt(started);
      const w = writer.current;
      const paint = painter.current;
      paint?.setActive(waveformActive.current);
      const pacing = paced();
      const c = clock.current;
      // Paced, a frame writes only the group that would change; each frame has a high fixed price
      // in the web engine, so a frame that is drawn anyway takes the other group along when due.
      if (!pacing || lyricsDue()) w.writeLyrics(model, elements, viewportHeight.current);
      let drawMs = -1;
      if (!pacing || bottomDue(started)) {
        w.writeBottom(model, c.duration, elements, seekLocked());
        if (paint) {
          const before = performance.now();
          if (paint.paint(model.fraction, started)) drawMs = performance.now() - before;
        }
      }
      probe.lastFrame.at = started;
      probe.lastFrame.position = position;
      if (c.playing) {
        const ended = performance.now();
        if (!Number.isNaN(stats.lastFrameAt)) stats.maxGapMs = Math.max(stats.maxGapMs, started - stats.lastFrameAt);
        stats.frames += 1;
        stats.workMs += ended - started;
        stats.maxWorkMs = Math.max(stats.maxWorkMs, ended - started);
        if (drawMs >= 0) {
          stats.draws += 1;
          stats.drawMs += drawMs;
          stats.maxDrawMs = Math.max(stats.maxDrawMs, drawMs);
        }
        stats.lastFrameAt = started;
      } else {
        stats.lastFrameAt = Number.NaN;
      }
      // a seek previewed runs every frame, and so does what waits to be drawn; the playing song is
      // looked at again shortly; at rest the loop sleeps until woken
      if (previewRef.current !== null || paint?.pending || w.pending) frame = requestAnimationFrame(tick);
      else if (c.playing) timer = setTimeout(check, FRAME_CHECK_MS);
    }
    wake.current = request;
    request();
    return () => {
      cancelAnimationFrame(frame);
      clearTimeout(timer);
      wake.current = () => undefined;
      if (window.__moravelStage === probe) delete window.__moravelStage;
    };
  }, []);

  // ---- seeking ----
  const canSeek = !!song && duration > 0;

  const commitSeek = async (value: number) => {
    const length = useAppStore.getState().status.duration;
    if (!useAppStore.getState().status.current_song || !(length > 0) || seekBusyRef.current) return;
    const target = clampSeek(value, length);
    setPreview(target);
    setSeekBusy(true);
    seekSeq.current += 1;
    const n = seekSeq.current;
    const targetText = `${target.toFixed(3)}s`;
    const started = performance.now();
    clock.current = markAction(clock.current, started);
    log(`[PlayerSeekUI#${n}] 提交 target=${targetText}`);
    try {
      const { next, meta } = await bracketed(
        async () => {
          await useAppStore.getState().seek(target);
          return useAppStore.getState().status;
        },
        { jump: true },
      );
      // the store holds the answer already; the clock takes it again as a jump
      clock.current = applySample(clock.current, statusSample(next, { sentAt: meta.sentAt, receivedAt: meta.receivedAt!, jump: true })).clock;
      log(`[PlayerSeekUI#${n}] 完成 target=${targetText} elapsed=${Math.round(performance.now() - started)}ms`);
    } catch (error) {
      const message = stageNoticeText(error);
      log(
        `[PlayerSeekUI#${n}] 失败 target=${targetText} elapsed=${Math.round(performance.now() - started)}ms error=${String(
          typeof error === 'string' ? error : (error as Error)?.message ?? error,
        )}`,
      );
      console.error('调整播放进度失败', error);
      showNotice(message);
    } finally {
      if (alive.current) {
        setSeekBusy(false);
        setPreview(null);
      }
    }
  };

  const previewTo = (value: number) => setPreview(clampSeek(value, useAppStore.getState().status.duration));

  const timeAt = (clientX: number) => {
    const element = progressRef.current;
    if (!element) return 0;
    const rect = element.getBoundingClientRect();
    return pointerToTime(clientX, rect.left, rect.width, useAppStore.getState().status.duration);
  };

  const onPointerDown = (event: PointerEvent<HTMLDivElement>) => {
    if (!canSeek || seekBusyRef.current || event.button !== 0) return;
    event.currentTarget.setPointerCapture?.(event.pointerId);
    capturedPointer.current = event.pointerId;
    previewTo(timeAt(event.clientX));
  };
  const onPointerMove = (event: PointerEvent<HTMLDivElement>) => {
    if (capturedPointer.current !== event.pointerId) return;
    previewTo(timeAt(event.clientX));
  };
  const release = (event: PointerEvent<HTMLDivElement>) => {
    if (capturedPointer.current !== event.pointerId) return false;
    capturedPointer.current = null;
    if (event.currentTarget.hasPointerCapture?.(event.pointerId)) event.currentTarget.releasePointerCapture(event.pointerId);
    return true;
  };
  const onPointerUp = (event: PointerEvent<HTMLDivElement>) => {
    if (!release(event)) return;
    void commitSeek(previewRef.current ?? timeAt(event.clientX));
  };
  const onPointerCancel = (event: PointerEvent<HTMLDivElement>) => {
    if (release(event) && !seekBusyRef.current) setPreview(null);
  };

  const onSliderKeyDown = (event: KeyboardEvent<HTMLInputElement>) => {
    if (!SEEK_KEYS.has(event.key)) return;
    event.preventDefault();
    if (seekBusyRef.current) return;
    const from = previewRef.current ?? clockPosition(clock.current, performance.now());
    const target = keySeekTarget(event.key, from, useAppStore.getState().status.duration);
    if (target !== null) setPreview(target);
  };
  const onSliderKeyUp = (event: KeyboardEvent<HTMLInputElement>) => {
    if (!SEEK_KEYS.has(event.key) || previewRef.current === null || seekBusyRef.current) return;
    void commitSeek(previewRef.current);
  };

  // ---- play and pause ----
  const playing = optimisticPlaying ?? status.is_playing;

  const togglePlay = async () => {
    if (seekBusyRef.current) return;
    const action = (optimisticPlaying ?? useAppStore.getState().status.is_playing) ? 'pause' : 'play';
    log(`[PlayerUI] ${action} 提交 seekBusy=${seekBusyRef.current}`);
    const started = performance.now();
    // a pause stops the stage at once; a play waits for the player, which may first wait for the rack
    if (action === 'pause') {
      clock.current = freezeClock(clock.current, started);
      setOptimisticPlaying(false);
    } else {
      clock.current = markAction(clock.current, started);
    }
    try {
      await (action === 'pause' ? useAppStore.getState().pause() : useAppStore.getState().play());
      log(`[PlayerUI] ${action} 完成 elapsed=${Math.round(performance.now() - started)}ms`);
      if (action === 'play') void poll();
    } catch (error) {
      log(`[PlayerUI] ${action} 失败 elapsed=${Math.round(performance.now() - started)}ms error=${String(error)}`);
      console.error(`播放控制 ${action} 失败`, error);
      showNotice(stageNoticeText(error));
      void poll();
    } finally {
      if (alive.current) setOptimisticPlaying(null);
    }
  };

  // ---- restart ----
  const restart = async () => {
    if (!song) return;
    clock.current = freezeClock(clock.current, performance.now());
    try {
      await useAppStore.getState().pause();
    } catch (error) {
      console.error('暂停失败', error);
    }
    if (isDesktop()) {
      await openWindow('resing-confirm');
      return;
    }
    setConfirmOpen(true);
  };

  const confirmRestart = async () => {
    if (confirmBusy) return;
    setConfirmBusy(true);
    const started = performance.now();
    clock.current = markAction(clock.current, started);
    try {
      await useAppStore.getState().restartSinging();
      setConfirmOpen(false);
      void poll();
    } catch (error) {
      console.error('重新演唱失败', error);
      showNotice(stageNoticeText(error));
    } finally {
      if (alive.current) setConfirmBusy(false);
    }
  };

  // ---- tracks and volumes ----
  const toggleTrack = (track: TrackName) => {
    const state = useAppStore.getState().status.tracks[track];
    void useAppStore.getState().setTrackMuted(track, !state.is_muted).catch((error) => console.error('切换音轨失败', error));
  };
  const setVolume = (track: TrackName, value: number) => {
    void useAppStore.getState().setTrackVolume(track, value).catch((error) => console.error('调整音量失败', error));
  };
  const openVolume = () => {
    clearTimeout(volumeTimer.current);
    setVolumeOpen(true);
  };
  const closeVolumeSoon = () => {
    clearTimeout(volumeTimer.current);
    volumeTimer.current = setTimeout(() => setVolumeOpen(false), VOLUME_CLOSE_DELAY_MS);
  };

  const toggleWaveform = () => {
    const next = !waveformVisible;
    setWaveformVisible(next);
    storageSet(STORAGE_KEYS.vocalWaveformVisible, next ? 'true' : 'false');
  };

  const close = () => {
    void useAppStore
      .getState()
      .closeKaraoke()
      .catch((error) => console.error('关闭演唱窗口失败', error));
  };

  const seeking = preview !== null || seekBusy;
  const sliderDisabled = !song || !(duration > 0) || seekBusy;

  return (
    <div className={`karaoke-stage window-view${waveformVisible ? ' has-vocal-waveform' : ''}`} data-view="karaoke">
      <header className="karaoke-titlebar" {...dragRegionProps}>
        <span className="karaoke-brand">
          <img src="/nabric-logo.png" alt="" width={22} height={22} draggable={false} />
          Moravel
        </span>
        <span className="record-mark" aria-hidden="true">
          <i />
          REC
        </span>
        <button type="button" className="karaoke-titlebar-close" title="关闭" aria-label="关闭" onClick={close}>
          <X size={16} aria-hidden="true" />
        </button>
      </header>

      <section className="karaoke-main">
        {song ? (
          <p className="stage-song">
            <span className="stage-song-name">{song.name}</span>
            {song.artist ? <span className="stage-song-artist">{song.artist}</span> : null}
          </p>
        ) : null}
        <div className="lyric-center">
          <div className="lyric-viewport" ref={viewportRef}>
            <div className="lyric-track" ref={trackRef}>
              <LyricLines lines={lines} lineRefs={lineRefs} />
            </div>
          </div>
        </div>
        {waveformVisible ? (
          <div className="vocal-waveform-strip">
            {waveformLoading && waveform.length === 0 ? (
              <div className="vocal-waveform-loading" aria-hidden="true">
                {LOADER_BARS.map((bar, i) => (
                  <span
                    key={i}
                    style={{ height: `${bar.height}px`, animationDelay: `${bar.delay}s`, ['--bar-scale' as string]: bar.scale }}
                  />
                ))}
              </div>
            ) : (
              <div className="vocal-waveform-display">
                <canvas ref={canvasRef} />
              </div>
            )}
          </div>
        ) : null}
      </section>

      <footer className="stage-controls">
        <div
          className={`stage-progress${seeking ? ' is-seeking' : ''}`}
          ref={progressRef}
          onPointerDown={onPointerDown}
          onPointerMove={onPointerMove}
          onPointerUp={onPointerUp}
          onPointerCancel={onPointerCancel}
        >
          <div className="stage-progress-track">
            <div className="stage-progress-fill" />
          </div>
          <div className="stage-progress-rail">
            <span className="stage-progress-thumb" />
          </div>
          <input
            ref={sliderRef}
            className="stage-slider"
            type="range"
            min={0}
            max={Math.max(duration, 0.01)}
            step={1}
            defaultValue={0}
            aria-label="播放进度"
            disabled={sliderDisabled}
            onChange={(event) => previewTo(Number(event.currentTarget.value))}
            onKeyDown={onSliderKeyDown}
            onKeyUp={onSliderKeyUp}
          />
        </div>
        {/* the controls' tips are drawn by the page (data-tip): a native tooltip keeps its
            text until the pointer moves, so "播放" would stay up after the song starts */}
        <div className="stage-control-row">
          <span className="stage-time" ref={timeRef}>
            {stageTimeText(0, duration)}
          </span>
          <div className="stage-buttons">
            <button type="button" className="stage-button" data-tip="重唱" disabled={!song} onClick={() => void restart()}>
              <RotateCcw size={16} aria-hidden="true" />
              <span>重唱</span>
            </button>
            <button
              type="button"
              className="round-control"
              data-tip={playing ? '暂停' : '播放'}
              aria-label={playing ? '暂停' : '播放'}
              disabled={seekBusy}
              onClick={() => void togglePlay()}
            >
              {playing ? <Pause size={22} aria-hidden="true" /> : <Play size={22} aria-hidden="true" />}
            </button>
            <button type="button" className="stage-button" data-tip="完成" onClick={close}>
              <Check size={16} aria-hidden="true" />
              <span>完成</span>
            </button>
          </div>
          <div className="stage-tracks">
            {TRACKS.map(([track, label]) => {
              const on = !status.tracks[track].is_muted;
              return (
                <button
                  key={track}
                  type="button"
                  className={`track-toggle${on ? ' is-active' : ''}`}
                  data-tip={label}
                  aria-pressed={on}
                  onClick={() => toggleTrack(track)}
                >
                  {label}
                </button>
              );
            })}
            <div
              className={`volume-popover${volumeOpen ? ' is-open' : ''}`}
              onPointerEnter={openVolume}
              onPointerLeave={closeVolumeSoon}
              onFocus={openVolume}
              onBlur={(event) => {
                if (!event.currentTarget.contains(event.relatedTarget as Node | null)) closeVolumeSoon();
              }}
            >
              <button
                type="button"
                className="stage-icon-button"
                data-tip="音量"
                aria-label="音量"
                aria-expanded={volumeOpen}
                onClick={() => setVolumeOpen((open) => !open)}
              >
                <Volume2 size={16} aria-hidden="true" />
              </button>
              <div className="volume-panel" role="group" aria-label="音量">
                {TRACKS.map(([track, label]) => {
                  const volume = status.tracks[track].volume;
                  return (
                    <label key={track} className="volume-row">
                      <span className="volume-label">{label}</span>
                      <input
                        type="range"
                        min={0}
                        max={1}
                        step={0.01}
                        value={volume}
                        aria-label={`${label}音量`}
                        onChange={(event) => setVolume(track, Number(event.currentTarget.value))}
                      />
                      <span className="volume-value">{Math.round(volume * 100)}%</span>
                    </label>
                  );
                })}
                <p className="volume-sync">三轨同步</p>
              </div>
            </div>
            <button
              type="button"
              className={`stage-icon-button waveform-toggle${waveformVisible ? ' is-active' : ''}`}
              data-tip={waveformVisible ? '隐藏人声波纹' : '显示人声波纹'}
              aria-label={waveformVisible ? '隐藏人声波纹' : '显示人声波纹'}
              aria-pressed={waveformVisible}
              onClick={toggleWaveform}
            >
              <AudioWaveform size={16} aria-hidden="true" />
            </button>
          </div>
        </div>
      </footer>

      {notice ? (
        <div className="notice-toast karaoke-stage-notice" role="status" aria-live="polite">
          {notice}
        </div>
      ) : null}

      {confirmOpen ? (
        <div
          className="resing-confirm-layer"
          onPointerDown={(event) => {
            if (event.target === event.currentTarget && !confirmBusy) setConfirmOpen(false);
          }}
        >
          <div className="resing-confirm-dialog" role="dialog" aria-modal="true" aria-labelledby="resing-confirm-title">
            <header className="resing-confirm-header">
              <h2 id="resing-confirm-title">重新演唱</h2>
              <button type="button" title="关闭" aria-label="关闭" disabled={confirmBusy} onClick={() => setConfirmOpen(false)}>
                <X size={16} aria-hidden="true" />
              </button>
            </header>
            <p className="resing-confirm-question">是否重新演唱？</p>
            <p className="resing-confirm-note">确定后将从歌曲开头重新播放，当前进度不会保留。</p>
            <div className="resing-confirm-actions">
              <button type="button" className="stage-button" disabled={confirmBusy} onClick={() => setConfirmOpen(false)}>
                取消
              </button>
              <button type="button" className="stage-button is-primary" disabled={confirmBusy} onClick={() => void confirmRestart()}>
                确定
              </button>
            </div>
          </div>
        </div>
      ) : null}
    </div>
  );
}
