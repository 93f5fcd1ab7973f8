// The splash window's progress: real start-up progress when the interface
// reports it, and a simulation that keeps the bar moving until then. The
// creep alone never passes 92; only real progress takes the bar further.

export interface SplashView {
  setProgress(value: number): void;
  setMessage(message: string): void;
}

export const SPLASH_PHASES: ReadonlyArray<{ at: number; value: number; message: string }> = [
  { at: 0, value: 6, message: '正在初始化…' },
  { at: 320, value: 18, message: '正在加载本地配置…' },
  { at: 780, value: 34, message: '正在应用外观主题…' },
  { at: 1300, value: 52, message: '正在准备主界面…' },
  { at: 1900, value: 72, message: '正在连接服务…' },
  { at: 2600, value: 88, message: '即将进入…' },
];

export const CREEP_INTERVAL_MS = 180;

/** The creep's value after `elapsedMs`: 6 + min(86, elapsed / 55). */
export function creepValue(elapsedMs: number): number {
  return 6 + Math.min(86, elapsedMs / 55);
}

export interface SplashController {
  /** A "startup-progress" payload. */
  onProgress(payload: unknown): void;
  value(): number;
  stop(): void;
}

export function startSplash(view: SplashView, now: () => number = Date.now): SplashController {
  const startedAt = now();
  let current = 0;
  let message = '';
  let realArrived = false;
  const timers: ReturnType<typeof setTimeout>[] = [];

  const setValue = (value: number, text?: string) => {
    current = Math.min(100, Math.max(0, value));
    view.setProgress(current);
    if (text && text !== message) {
      message = text;
      view.setMessage(text);
    }
  };

  for (const phase of SPLASH_PHASES) {
    timers.push(
      setTimeout(() => {
        if (realArrived && current > phase.value) return;
        setValue(Math.max(current, phase.value), phase.message);
      }, phase.at),
    );
  }
  const creep = setInterval(() => {
    if (realArrived || current >= 96) return;
    const next = creepValue(now() - startedAt);
    if (next > current) setValue(next);
  }, CREEP_INTERVAL_MS);

  return {
    onProgress(payload) {
      realArrived = true;
      const data = (payload && typeof payload === 'object' ? payload : {}) as { progress?: unknown; message?: unknown };
      const text = typeof data.message === 'string' ? data.message : '';
      if (typeof data.progress === 'number' && Number.isFinite(data.progress)) {
        setValue(Math.max(current, data.progress), text || undefined);
      } else if (text && text !== message) {
        message = text;
        view.setMessage(text);
      }
    },
    value: () => current,
    stop() {
      timers.forEach(clearTimeout);
      clearInterval(creep);
    },
  };
}

export const VERSION_PLACEHOLDER = '__SPLASH_' + 'PKG_VERSION__';

/** The version label: "v" put in front unless present; null for an empty or unreplaced value. */
export function versionLabel(raw: string | null | undefined): string | null {
  const text = (raw ?? '').trim();
  if (!text || text.includes(VERSION_PLACEHOLDER)) return null;
  return text.startsWith('v') ? text : `v${text}`;
}

/** Height in pixels of waveform bar i (0 to 35). */
export function waveformBarHeight(index: number): number {
  return 8 + Math.abs(Math.sin(0.52 * index)) * 28;
}
