// The karaoke stage's rules: active line and wipe, waveform window, pointer
// mapping, notices, time text, keyboard seeking, the song clock's corrections,
// the frame writer's economy and when the waveform is drawn.

import { describe, expect, it } from 'vitest';
import { frameModel, StageFrameWriter, WIPE_BAND_PX, type StageElements } from '../src/stage/frameLoop';
import {
  applySample,
  clockPosition,
  freezeClock,
  initialClock,
  markAction,
  MAX_ROUND_TRIP_MS,
  type ClockState,
  type StatusSample,
} from '../src/stage/stageClock';
import {
  activeLineIndex,
  keySeekTarget,
  lineWipePercent,
  lyricTrackOffset,
  placeholderLines,
  pointerToTime,
  RACK_HINT,
  NOTICE_FALLBACK,
  sameStageView,
  stageNoticeText,
  stageTimeText,
  waveformBars,
  waveformVisibleFrom,
  waveformWindow,
  type StageLine,
} from '../src/stage/stageMath';
import { initialPlayerStatus } from '../src/stores/appStore';
import type { PlayerStatus, Song } from '../src/types';
import { WAVEFORM_DRAW_INTERVAL_MS, WaveformPainter } from '../src/stage/waveformPainter';

const line = (time: number, text: string, end_time?: number, words: [string, number, number][] = []): StageLine => ({
  time,
  text,
  end_time,
  words: words.map(([w, start_time, end]) => ({ text: w, start_time, end_time: end })),
});

describe('active line with its 180 ms lead', () => {
  const lines = [line(2, 'a'), line(5, 'b'), line(9, 'c')];
  it.each([
    [0, 0, 'before the first line, line 0 all the same'],
    [1.81, 0, 'first line active before its lead too'],
    [4.81, 0, 'just outside the lead of line 1'],
    [4.82, 1, 'inside the lead of line 1'],
    [5, 1, 'at its time'],
    [8.9, 2, 'last line within its lead'],
    [500, 2, 'long after the end'],
  ])('at %s s the active line is %s (%s)', (position, expected) => {
    expect(activeLineIndex(lines, position)).toBe(expected);
  });

  it('is 0 with no lines at all', () => {
    expect(activeLineIndex([], 12)).toBe(0);
  });
});

describe('line wipe', () => {
  // "你好" sung from 10 to 11, then "世界啊" from 11 to 13: weights 2 and 3
  const timed = [line(10, '你好世界啊', 13, [['你好', 10, 11], ['世界啊', 11, 13]]), line(20, 'next')];
  it.each([
    [9.85, 0, 'active through the lead, the wipe waits for the first word'],
    [10, 0, 'at the first word start'],
    [10.5, 20, 'half the first word: 1 of 5 weights'],
    [11, 40, 'first word whole'],
    [12, 70, 'half of the second'],
    [13, 100, 'all sung'],
    [15, 100, 'stays whole'],
  ])('timed words at %s s: %s%% (%s)', (position, expected) => {
    expect(lineWipePercent(timed, 0, position)).toBeCloseTo(expected, 6);
  });

  it.each([
    ['only an end time: its time to end_time', [line(0, 'ab', 4), line(10, 'c')], 0, 1, 25],
    ['no end time: its time to the next line', [line(0, 'ab'), line(10, 'c')], 0, 5, 50],
    ['last line without end time: 3 s', [line(0, 'ab'), line(10, 'c')], 1, 11.5, 50],
    ['a zero-length line: 0.08 s at least', [line(4, 'ab', 4)], 0, 4.04, 50],
    ['an end time before the start counts as 0.08 s', [line(4, 'ab', 3)], 0, 4.08, 100],
  ] as [string, StageLine[], number, number, number][])('%s', (_name, lines, index, position, expected) => {
    expect(lineWipePercent(lines, index, position)).toBeCloseTo(expected, 6);
  });

  it('a timed word shorter than 0.08 s wipes over 0.08 s', () => {
    const lines = [line(1, 'x', 1.02, [['x', 1, 1.01]])];
    // the word has ended at 1.01 (whole); in progress it is measured over 0.08 s
    expect(lineWipePercent(lines, 0, 1.005)).toBeCloseTo(100 * (0.005 / 0.08), 6);
    expect(lineWipePercent(lines, 0, 1.01)).toBe(100);
  });

  it('weighs each word by its characters, at least 1 (an empty word too)', () => {
    const lines = [line(0, 'ab', 2, [['', 0, 1], ['ab', 1, 2]])];
    expect(lineWipePercent(lines, 0, 1)).toBeCloseTo(100 / 3, 6);
  });
});

describe('lyric track offset', () => {
  it.each([
    [480, 0, 216],
    [480, 3, 216 - 144],
    [0, 3, null],
  ])('viewport %s, line %s: %s', (height, index, expected) => {
    expect(lyricTrackOffset(height, index)).toBe(expected);
  });
});

describe('placeholder lines', () => {
  it('eight prompts, the first of artist and name, no end times, no words', () => {
    const lines = placeholderLines({ name: '海边的信', artist: '苏沐' });
    expect(lines.map((l) => l.time)).toEqual([0, 6, 14, 22, 30, 38, 46, 54]);
    expect(lines[0]!.text).toBe('苏沐 - 海边的信');
    expect(lines[4]!.text).toBe('海边的信');
    expect(lines.every((l) => l.end_time === undefined && l.words.length === 0)).toBe(true);
    expect(placeholderLines({ name: '海边的信', artist: '' })[0]!.text).toBe('海边的信');
    expect(placeholderLines(null)[0]!.text).toBe('准备开始演唱');
  });
});

describe('waveform window over 800 samples', () => {
  it.each([
    ['at 0', 0, { visible: 266, head: 0, start: 0, first: 0, end: 267, headX: 0 }],
    ['early: head runs from the left', 0.05, { head: 40, start: 0, headX: 40 / 266 }],
    ['in the middle: head held at one third', 0.5, { head: 400, start: 400 - 266 / 3, headX: 1 / 3 }],
    ['at the last start', 1, { head: 800, start: 534, first: 534, end: 800, headX: (800 - 534) / 266 }],
  ])('%s', (_name, fraction, expected) => {
    const view = waveformWindow(800, fraction);
    for (const [key, value] of Object.entries(expected)) {
      expect(view[key as keyof typeof view], key).toBeCloseTo(value as number, 9);
    }
    expect(view.offset).toBeCloseTo(view.start - view.first, 12);
  });

  it('one sample still gives one visible bar', () => {
    expect(waveformWindow(1, 0.5)).toMatchObject({ visible: 1, start: 0, end: 1 });
  });

  it.each([
    [600, 266, { gap: 0.9473684, radius: 0.6541353 }],
    [2000, 266, { gap: 1.5, radius: 2.5 }],
    [100, 266, { gap: 0.65, bar: 1 }],
  ])('bar geometry for width %s', (width, visible, expected) => {
    const bars = waveformBars(width, visible);
    for (const [key, value] of Object.entries(expected)) expect(bars[key as keyof typeof bars], key).toBeCloseTo(value, 6);
  });
});

describe('waveform draws, on a controlled clock', () => {
  // A canvas whose context counts draws (each draw starts by clearing the canvas).
  const setup = (ratio = 1) => {
    let draws = 0;
    const gradient = { addColorStop() {} };
    const context = {
      setTransform() {},
      clearRect() {
        draws += 1;
      },
      createLinearGradient: () => gradient,
      fillRect() {},
      beginPath() {},
      roundRect() {},
      rect() {},
      fill() {},
      fillStyle: '',
    };
    const canvas = document.createElement('canvas');
    canvas.getContext = (() => context) as unknown as HTMLCanvasElement['getContext'];
    const painter = new WaveformPainter(canvas);
    painter.setSamples(Array.from({ length: 800 }, (_, i) => Math.abs(Math.sin(i / 7))));
    painter.resize(900, 50, ratio);
    return { painter, draws: () => draws };
  };
  // the page clock of frame k of a 60 Hz display, in whole milliseconds as the page reads it
  const at = (frame: number) => Math.round((frame * 1000) / 60);

  it('draws when a bar turns played, and never while the position stands still', () => {
    const { painter, draws } = setup();
    painter.setActive(true);
    // a 180 s song playing for two seconds at 60 frames a second: the head crosses from sample 133.3
    // to 142.2, so the first frame and each of the nine bars it turns played draw
    for (let frame = 0; frame <= 120; frame += 1) painter.paint((30 + frame / 60) / 180, at(frame));
    expect(draws()).toBe(10);
    // paused where the last frame drew: frame after frame at the same position draws nothing
    const paused = draws();
    for (let frame = 121; frame <= 600; frame += 1) painter.paint(32 / 180, at(frame));
    expect(draws()).toBe(paused);
  });

  it('draws at most once per 50 ms however fast the position moves', () => {
    const { painter, draws } = setup();
    painter.setActive(true);
    // a seek dragged across the song for two seconds: the picture changes every frame
    for (let frame = 0; frame <= 120; frame += 1) painter.paint(frame / 120, at(frame));
    expect(draws()).toBe(41); // every third frame: 50 ms apart
  });

  it.each<[string, (painter: WaveformPainter) => void]>([
    ['the active flag', (painter) => painter.setActive(false)],
    ['the samples', (painter) => painter.setSamples([0.5, 0.2])],
    ['the size', (painter) => painter.resize(600, 50, 1)],
    ['the theme', (painter) => painter.themeChanged()],
  ])('a change of %s draws at once, within 50 ms of the last draw', (_name, change) => {
    const { painter, draws } = setup();
    painter.setActive(true);
    expect(painter.paint(0.3, 1000)).toBe(true);
    expect(painter.paint(0.3001, 1000 + WAVEFORM_DRAW_INTERVAL_MS - 1)).toBe(false);
    change(painter);
    expect(painter.pending).toBe(true);
    expect(painter.paint(0.3001, 1000 + WAVEFORM_DRAW_INTERVAL_MS - 1)).toBe(true);
    expect(painter.pending).toBe(false);
    expect(draws()).toBe(2);
  });

  it.each([
    // in the middle of the song the head stands at a third and the bars scroll 900/266 px a sample
    ['scrolled 2.7 px, no bar turned', 1, 400.1, 400.9, false],
    ['a bar turned', 1, 400.9, 401.05, true],
    ['scrolled 4.1 device pixels on a 2x screen', 2, 400.1, 400.7, true],
    // early in the song the bars stand and the head runs over them
    ['the head ran 2.9 px', 1, 40.05, 40.9, false],
    ['the head ran a bar', 1, 40.9, 41.1, true],
  ])('a later frame, %s: draws %s', (_name, ratio, from, to, expected) => {
    const { painter } = setup(ratio);
    expect(painter.paint(from / 800, 0)).toBe(true);
    expect(painter.paint(to / 800, 100)).toBe(expected);
  });
});

describe('a status the stage renders again', () => {
  const base = (): PlayerStatus => ({
    ...initialPlayerStatus(),
    is_playing: true,
    current_time: 10,
    duration: 200,
    current_song: { id: 's1', name: '晚风', artist: '林夏' } as Song,
  });
  const track = (s: PlayerStatus, change: Partial<PlayerStatus['tracks']['vocal']>) => {
    s.tracks = { ...s.tracks, vocal: { ...s.tracks.vocal, ...change } };
  };
  it.each<[string, (s: PlayerStatus) => void, boolean]>([
    ['only the position moved', (s) => void (s.current_time = 11), true],
    ['the same song in a new answer', (s) => void (s.current_song = { ...s.current_song! }), true],
    ['paused', (s) => void (s.is_playing = false), false],
    ['another duration', (s) => void (s.duration = 201), false],
    ['another song', (s) => void (s.current_song = { ...s.current_song!, id: 's2' }), false],
    ['no song', (s) => void (s.current_song = null), false],
    ['the vocal muted', (s) => track(s, { is_muted: !s.tracks.vocal.is_muted }), false],
    ['the vocal at another volume', (s) => track(s, { volume: 0.3 }), false],
    ['the vocal loaded or unloaded', (s) => track(s, { is_loaded: !s.tracks.vocal.is_loaded }), false],
  ])('%s: looks the same %s', (_name, change, same) => {
    const next = base();
    change(next);
    expect(sameStageView(base(), next)).toBe(same);
  });
});

describe('pointer to time', () => {
  // element from x=100, 412 wide: the track runs from 106 to 506
  it.each([
    ['left margin', 100, 412, 200, 0],
    ['track start', 106, 412, 200, 0],
    ['middle', 306, 412, 200, 100],
    ['track end', 506, 412, 200, 200],
    ['right margin', 512, 412, 200, 200],
    ['zero width', 300, 0, 200, 0],
    ['zero duration', 306, 412, 0, 0],
    ['narrower than the insets', 101, 10, 100, 0],
  ])('%s', (_name, x, width, duration, expected) => {
    expect(pointerToTime(x, 100, width, duration)).toBeCloseTo(expected, 9);
  });
});

describe('stage notices', () => {
  const long = '甲'.repeat(100);
  it.each([
    ['  网络中断  ', '网络中断'],
    ['   ', NOTICE_FALLBACK],
    ['', NOTICE_FALLBACK],
    [new Error('播放失败'), '播放失败'],
    ['机架音轨预滚超时，已阻止不同步起播：vocal 未报到', RACK_HINT],
    ['请在 daw 中加载插件', RACK_HINT],
    ['Moravel人声 not connected', RACK_HINT],
    ['MORAVEL伴奏 离线', RACK_HINT],
    [long, `${'甲'.repeat(80)}…`],
    ['甲'.repeat(80), '甲'.repeat(80)],
  ])('%j gives %j', (error, expected) => {
    expect(stageNoticeText(error)).toBe(expected);
  });
});

describe('time text and keyboard seeking', () => {
  it.each([
    [0, 229, '00:00 | 03:49'],
    [59.999, 229, '00:59 | 03:49'],
    [3725.5, 3999, '62:05 | 66:39'],
  ])('%s of %s reads %s', (position, duration, text) => {
    expect(stageTimeText(position, duration)).toBe(text);
  });

  it.each([
    ['ArrowLeft', 10, 9],
    ['ArrowDown', 0.4, 0],
    ['ArrowRight', 10, 11],
    ['ArrowUp', 99.5, 100],
    ['PageDown', 25, 15],
    ['PageUp', 95, 100],
    ['Home', 50, 0],
    ['End', 50, 100],
    ['Enter', 50, null],
  ])('%s from %s of 100 gives %s', (key, from, expected) => {
    expect(keySeekTarget(key, from, 100)).toBe(expected);
  });

  it.each([
    [null, true],
    ['true', true],
    ['false', false],
    ['FALSE', true],
    ['0', true],
  ])('a stored waveform choice %j shows it: %s', (stored, visible) => {
    expect(waveformVisibleFrom(stored)).toBe(visible);
  });
});

describe('song clock', () => {
  const sample = (over: Partial<StatusSample>): StatusSample => ({
    position: 10,
    duration: 200,
    playing: true,
    songId: 's1',
    sentAt: 1000,
    receivedAt: 1004,
    poll: true,
    ...over,
  });
  const playingAt = (position: number, at: number): ClockState =>
    applySample(initialClock(), sample({ position, sentAt: at, receivedAt: at })).clock;

  it('takes a quick answer at the midpoint of its bracket', () => {
    // the player read 10 s somewhere between 1000 and 1040 ms: best guess 1020
    const { clock, verdict } = applySample(initialClock(), sample({ sentAt: 1000, receivedAt: 1010 }));
    expect(verdict).toBe('rebased');
    expect(clockPosition(clock, 1010)).toBeCloseTo(10.005, 9);
    expect(clockPosition(clock, 2010)).toBeCloseTo(11.005, 9);
  });

  it('slews a small error in over a few frames instead of jumping', () => {
    const clock = playingAt(10, 0);
    // the player read 11.04 at 1000 ms (midpoint), when the clock showed 11: 40 ms behind it
    const { clock: next, verdict } = applySample(clock, sample({ position: 11.04, sentAt: 990, receivedAt: 1010 }));
    expect(verdict).toBe('slewed');
    expect(clockPosition(next, 1010)).toBeCloseTo(11.01, 9); // nothing jumps at the answer
    expect(clockPosition(next, 1110)).toBeCloseTo(11.11 + 0.02, 9); // half the 40 ms after 100 ms
    expect(clockPosition(next, 1210)).toBeCloseTo(11.21 + 0.04, 9); // all of it after 200 ms
    expect(clockPosition(next, 2010)).toBeCloseTo(12.05, 9);
  });

  it('takes a backward error by slowing down, never moving back', () => {
    let clock = playingAt(10, 0);
    clock = applySample(clock, sample({ position: 10.7, sentAt: 998, receivedAt: 1002 })).clock; // 300 ms behind
    let last = -Infinity;
    for (let t = 1002; t <= 2600; t += 16) {
      const p = clockPosition(clock, t);
      expect(p).toBeGreaterThanOrEqual(last);
      last = p;
    }
    expect(clockPosition(clock, 2600)).toBeCloseTo(10.7 + 1.6, 6); // caught up once the slew ended
  });

  it.each([
    ['a slow round trip', { sentAt: 500, receivedAt: 500 + MAX_ROUND_TRIP_MS + 1 }],
    ['twice as slow as the best recent poll', { sentAt: 950, receivedAt: 1000 }],
    ['a command answer (not a poll)', { poll: false, sentAt: 999, receivedAt: 1000 }],
  ])('rejects the position of %s while playing', (_name, over) => {
    let clock = playingAt(10, 0);
    clock = applySample(clock, sample({ position: 10.2, sentAt: 196, receivedAt: 204 })).clock; // best trip 8 ms
    const before = clockPosition(clock, 1000);
    const { clock: next, verdict } = applySample(clock, sample({ position: 9.2, ...over }));
    expect(verdict).toBe('rejected');
    expect(clockPosition(next, 1000)).toBe(before);
  });

  it('a slow answer still brings a change of state, placed at its arrival', () => {
    const clock = playingAt(10, 0);
    const { clock: next, verdict } = applySample(clock, sample({ playing: false, position: 12, sentAt: 0, receivedAt: 3000 }));
    expect(verdict).toBe('rebased');
    expect(next.playing).toBe(false);
    expect(clockPosition(next, 5000)).toBe(12);
  });

  it('drops answers to calls sent before a local action', () => {
    let clock = freezeClock(playingAt(10, 0), 500); // paused locally at 10.5
    expect(clockPosition(clock, 900)).toBeCloseTo(10.5, 9);
    const stale = applySample(clock, sample({ position: 10.4, playing: true, sentAt: 480, receivedAt: 520 }));
    expect(stale.verdict).toBe('stale');
    clock = markAction(clock, 600);
    expect(applySample(clock, sample({ sentAt: 599, receivedAt: 700 })).verdict).toBe('stale');
  });

  it.each([
    ['a seek answer', { jump: true, position: 2, poll: false }],
    ['another song', { songId: 's2', position: 0 }],
    ['a new duration', { duration: 100, position: 0 }],
    ['a real jump back of seconds', { position: 5 }],
    ['a large jump forward', { position: 40 }],
  ])('re-bases at once for %s', (_name, over) => {
    const clock = playingAt(10, 0);
    const { clock: next, verdict } = applySample(clock, sample({ sentAt: 998, receivedAt: 1002, ...over }));
    expect(verdict).toBe('rebased');
    expect(clockPosition(next, 1002)).toBeCloseTo(over.position + 0.002, 9);
  });

  it('never runs past the duration, and holds still while paused', () => {
    const clock = playingAt(199.5, 0);
    expect(clockPosition(clock, 2000)).toBe(200);
    const paused = applySample(clock, sample({ playing: false, position: 42, sentAt: 10, receivedAt: 12 })).clock;
    expect(clockPosition(paused, 10_000)).toBe(42);
  });

  it('stays within a frame of a player read through a jittery bridge, never going back', () => {
    // the player's clock runs from 30 s at t=0; answers come with 1..9 ms trips,
    // each read at a random point of its bracket; an occasional answer waits 400 ms
    let clock = applySample(initialClock(), sample({ position: 30, sentAt: 0, receivedAt: 2 })).clock;
    let seed = 7;
    const random = () => ((seed = (seed * 16807) % 2147483647) / 2147483647);
    let last = -Infinity;
    let worst = 0;
    for (let t = 0; t < 20_000; t += 16) {
      if (t % 896 === 0 && t > 0) {
        const trip = random() < 0.15 ? 400 : 1 + random() * 8;
        const readAt = t + random() * trip;
        clock = applySample(clock, sample({ position: 30 + readAt / 1000, sentAt: t, receivedAt: t + trip })).clock;
      }
      const shown = clockPosition(clock, t);
      expect(shown).toBeGreaterThanOrEqual(last);
      last = shown;
      if (t > 2000) worst = Math.max(worst, Math.abs(shown - (30 + t / 1000)));
    }
    expect(worst).toBeLessThan(1 / 60);
  });
});

describe('frame writer', () => {
  const setup = () => {
    const text = (words: string) => `<p class="lyric-line"><span class="lyric-mask-text" data-text="${words}">${words}</span></p>`;
    document.body.innerHTML =
      '<div id="p"></div><input id="s" type="range" max="200"><span id="t"></span><div id="k"></div>' +
      text('a') + text('b') + text('c');
    // each line's text 200 px wide at a 20 px font, as a browser lays it out
    for (const span of document.querySelectorAll<HTMLElement>('.lyric-mask-text')) {
      Object.defineProperty(span, 'offsetWidth', { value: 200 });
      span.style.fontSize = '20px';
    }
    const lines = [...document.querySelectorAll<HTMLElement>('.lyric-line')];
    const elements: StageElements = {
      progress: document.getElementById('p'),
      slider: document.getElementById('s') as HTMLInputElement,
      time: document.getElementById('t'),
      track: document.getElementById('k'),
      lines,
    };
    return { elements, lines };
  };
  const lyrics = [line(0, 'a', 4), line(4, 'b', 8), line(8, 'c', 12)];

  it('marks the active line, wipes it and moves the track', () => {
    const { elements, lines } = setup();
    const writer = new StageFrameWriter();
    writer.write(frameModel(5, 200, lyrics), 200, elements, 480, false);
    expect(lines.map((l) => l.classList.contains('active'))).toEqual([false, true, false]);
    expect(lines[1]!.getAttribute('aria-current')).toBe('true');
    expect(lines[1]!.style.getPropertyValue('--line-progress')).toBe('25%');
    expect(elements.track!.style.transform).toBe('translateY(168px)');
    expect(elements.time!.textContent).toBe('00:05 | 03:20');
    expect(elements.progress!.style.getPropertyValue('--stage-progress')).toBe('2.5%');

    writer.write(frameModel(9, 200, lyrics), 200, elements, 480, false);
    expect(lines[1]!.classList.contains('active')).toBe(false);
    expect(lines[1]!.hasAttribute('aria-current')).toBe(false);
    expect(lines[1]!.style.getPropertyValue('--line-progress')).toBe('0%');
    expect(lines[2]!.classList.contains('active')).toBe(true);
  });

  it('touches nothing when a frame changes nothing it shows', async () => {
    const { elements } = setup();
    const writer = new StageFrameWriter();
    writer.write(frameModel(2, 200, lyrics), 200, elements, 480, false);
    const seen: MutationRecord[] = [];
    const observer = new MutationObserver((records) => seen.push(...records));
    observer.observe(document.body, { subtree: true, attributes: true, childList: true, characterData: true });
    // 50 ms later: the same second, the same 0.2-point progress step and the same line, so only the
    // wipe moves, from 100 to 102.5 px of the text: the line's progress and the one window under the
    // edge; the same frame again changes nothing at all
    writer.write(frameModel(2.05, 200, lyrics), 200, elements, 480, false);
    writer.write(frameModel(2.05, 200, lyrics), 200, elements, 480, false);
    await Promise.resolve();
    observer.disconnect();
    const targets = seen.map((record) => (record.target as HTMLElement).className);
    expect(targets).toEqual(['lyric-line active', 'lyric-wipe-band']);
    // the window from 100 px opens to the edge; the ones left of it stay open, the ones right of it shut
    expect((seen[1]!.target as HTMLElement).style.width).toBe('2.5px');
  });

  it('opens the windows of the accent copy up to the wipe, in steps of whole device pixels', () => {
    const { elements, lines } = setup();
    const writer = new StageFrameWriter(() => 1);
    // line 0 runs from 0 to 4 s over 200 px: 50 px a second, 70 device pixels at its 1.4 scale
    writer.write(frameModel(1, 200, lyrics), 200, elements, 480, false);
    const bands = [...lines[0]!.querySelectorAll<HTMLElement>('.lyric-wipe-band')];
    // the windows span the text and 1em (20 px) on either side
    expect(bands).toHaveLength(Math.ceil(240 / WIPE_BAND_PX));
    const open = () => bands.map((band) => parseFloat(band.style.width));
    const edge = (x: number) => bands.map((_, k) => Math.min(WIPE_BAND_PX, Math.max(0, x + 20 - k * WIPE_BAND_PX)));
    expect(open()).toEqual(edge(50));
    expect(bands.every((band) => band.firstElementChild!.textContent === 'a')).toBe(true);
    // 20 ms on the edge has run 1 px, 1.4 device pixels: not yet a step of two
    expect(writer.lyricsDue(frameModel(1.02, 200, lyrics), 480)).toBe(false);
    writer.write(frameModel(1.02, 200, lyrics), 200, elements, 480, false);
    expect(open()).toEqual(edge(50));
    // 30 ms on it has run 2.1 device pixels: a step
    expect(writer.lyricsDue(frameModel(1.03, 200, lyrics), 480)).toBe(true);
    writer.write(frameModel(1.03, 200, lyrics), 200, elements, 480, false);
    expect(open()).toEqual(edge(51.5));
    // the next line takes the windows over, all shut
    writer.write(frameModel(4.9, 200, lyrics), 200, elements, 480, false);
    expect(lines[0]!.querySelector('.lyric-wipe')).toBeNull();
    expect(lines[1]!.querySelectorAll('.lyric-wipe-band')).toHaveLength(bands.length);
    expect(bands.every((band) => band.firstElementChild!.textContent === 'b')).toBe(true);
  });

  it('leaves the slider to the user while a seek is previewed', () => {
    const { elements } = setup();
    const writer = new StageFrameWriter();
    (elements.slider as HTMLInputElement).value = '150';
    writer.write(frameModel(20, 200, lyrics), 200, elements, 480, true);
    expect(elements.slider!.value).toBe('150');
    writer.write(frameModel(30, 200, lyrics), 200, elements, 480, false);
    expect(elements.slider!.value).toBe('30');
  });
});
