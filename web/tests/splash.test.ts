import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { creepValue, startSplash, versionLabel, waveformBarHeight, type SplashController } from '../src/splash/splashCore';

let values: number[];
let messages: string[];
let splash: SplashController;

beforeEach(() => {
  vi.useFakeTimers();
  values = [];
  messages = [];
  splash = startSplash({ setProgress: (v) => values.push(v), setMessage: (m) => messages.push(m) });
});

afterEach(() => {
  splash.stop();
  vi.useRealTimers();
});

describe('splash progress simulation', () => {
  it('climbs through the phases and creeps to at most 92 without events', async () => {
    await vi.advanceTimersByTimeAsync(0);
    expect(splash.value()).toBe(6);
    await vi.advanceTimersByTimeAsync(2600);
    expect(messages).toEqual(['正在初始化…', '正在加载本地配置…', '正在应用外观主题…', '正在准备主界面…', '正在连接服务…', '即将进入…']);
    expect(splash.value()).toBeGreaterThanOrEqual(88);
    await vi.advanceTimersByTimeAsync(30_000);
    expect(splash.value()).toBe(92);
    expect(Math.max(...values)).toBe(92);
    for (let i = 1; i < values.length; i += 1) expect(values[i]).toBeGreaterThanOrEqual(values[i - 1]!);
  });

  it('keeps the highest value when real progress lags behind', async () => {
    await vi.advanceTimersByTimeAsync(780);
    expect(splash.value()).toBe(34);
    splash.onProgress({ progress: 30, message: '' });
    expect(splash.value()).toBe(34);
    await vi.advanceTimersByTimeAsync(520);
    expect(splash.value()).toBe(52); // the next phase still applies
  });

  it('skips a phase that real progress has passed, and stops creeping', async () => {
    await vi.advanceTimersByTimeAsync(400);
    splash.onProgress({ progress: 60, message: '正在准备主界面…' });
    await vi.advanceTimersByTimeAsync(1000);
    expect(splash.value()).toBe(60); // 52 skipped, no creep after real progress
    splash.onProgress({ progress: 96, message: '即将进入…' });
    expect(splash.value()).toBe(96);
    splash.onProgress({ message: '仅更新文字' });
    expect(messages.at(-1)).toBe('仅更新文字');
    expect(splash.value()).toBe(96);
  });

  it('clamps real progress to 0..100', () => {
    splash.onProgress({ progress: 250 });
    expect(splash.value()).toBe(100);
  });
});

describe('splash figures', () => {
  it.each([
    [0, 6],
    [55, 7],
    [4730, 92],
    [60_000, 92],
  ])('creep after %i ms is %d', (elapsed, expected) => {
    expect(creepValue(elapsed)).toBeCloseTo(expected, 6);
  });

  it.each([
    ['1.1.26', 'v1.1.26'],
    ['  v2.0.0 ', 'v2.0.0'],
    ['', null],
    [undefined, null],
    ['__SPLASH_' + 'PKG_VERSION__', null],
  ])('version %j', (raw, expected) => {
    expect(versionLabel(raw)).toBe(expected);
  });

  it('waveform bars run from 8 to 36 pixels', () => {
    expect(waveformBarHeight(0)).toBe(8);
    expect(waveformBarHeight(3)).toBeCloseTo(8 + Math.abs(Math.sin(1.56)) * 28, 9);
  });
});
