// How the lists write durations, play counts, heat, clocks and conversion states.

const pad2 = (value: number) => String(value).padStart(2, '0');

function minutesSeconds(totalSeconds: number): string {
  const whole = Math.floor(totalSeconds);
  return `${pad2(Math.floor(whole / 60))}:${pad2(whole % 60)}`;
}

/** "--:--" for a missing, non-finite or negative duration; else minutes and seconds. */
export function formatDuration(seconds: number | null | undefined): string {
  if (typeof seconds !== 'number' || !Number.isFinite(seconds) || seconds < 0) return '--:--';
  return minutesSeconds(seconds);
}

/** A position on the preview meter: negative or unknown values count as 0. */
export function formatClock(seconds: number | null | undefined): string {
  const value = typeof seconds === 'number' && Number.isFinite(seconds) ? Math.max(0, seconds) : 0;
  return minutesSeconds(value);
}

const countOf = (value: number | null | undefined) =>
  typeof value === 'number' && Number.isFinite(value) ? value : 0;

/** Play count of a local song: "M" from a million on, "万" from ten thousand on. */
export function formatPlayCount(value: number | null | undefined): string {
  const count = countOf(value);
  if (count >= 1_000_000) return `${(count / 1_000_000).toFixed(2)}M`;
  if (count >= 10_000) return `${(count / 10_000).toFixed(1)}万`;
  return String(count);
}

/** Heat of a cloud track: "万" from ten thousand on, no "M" step. */
export function formatHeat(value: number | null | undefined): string {
  const count = countOf(value);
  if (count >= 10_000) return `${(count / 10_000).toFixed(1)}万`;
  return String(count);
}

export type ConversionStatus = 'queued' | 'running' | 'succeeded' | 'failed' | 'cancelled' | (string & {});

export function conversionStateLabel(status: ConversionStatus): string {
  switch (status) {
    case 'queued':
      return '排队中';
    case 'running':
      return '转换中';
    case 'failed':
      return '失败';
    case 'cancelled':
      return '已取消';
    default:
      return '已完成';
  }
}
