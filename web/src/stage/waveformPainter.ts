// Draws the vocal waveform strip on a canvas: bars of the samples scrolling
// under a fixed play head, played bars in the accent gradient, the rest faint.
// Colours and gradients are cached. The canvas is drawn at once after a change
// of the samples, the active flag, the size or the theme. While only the
// position moves it is drawn when the picture would change: a bar crosses the
// play head (turns played), or the bars or the head moved by a few device
// pixels since the last draw; never more often than every 50 ms, and not at
// all when nothing moved. Every draw is a repaint of the whole strip, so a bar
// waveform of 800 samples steps bar by bar instead of being redrawn for every
// pixel it scrolls.

import { waveformBarHeight, waveformBars, waveformHeadX, waveformStart, waveformWindow } from './stageMath';

/** Two draws while only the position moves are at least this far apart. */
export const WAVEFORM_DRAW_INTERVAL_MS = 50;
/** Scrolled bars or a moved play head are drawn again once they are this many device pixels off. */
export const WAVEFORM_STEP_DEVICE_PX = 4;

export const WAVEFORM_COLOURS = {
  accent: ['--accent', 'oklch(0.72 0.18 160)'],
  accentSoft: ['--accent-soft', 'oklch(0.91 0.08 158)'],
  danger: ['--danger', 'oklch(0.62 0.2 28)'],
  text: ['--stage-text', 'oklch(0.95 0.008 155)'],
} as const;

type ColourName = keyof typeof WAVEFORM_COLOURS;

export const mix = (colour: string, percent: number) => `color-mix(in srgb, ${colour} ${percent}%, transparent)`;

export function readWaveformColours(root: Element = document.documentElement): Record<ColourName, string> {
  const style = getComputedStyle(root);
  const out = {} as Record<ColourName, string>;
  for (const [name, [variable, fallback]] of Object.entries(WAVEFORM_COLOURS) as [ColourName, readonly [string, string]][]) {
    out[name] = style.getPropertyValue(variable).trim() || fallback;
  }
  return out;
}

/** Opacity stops (percent) of the played and unplayed gradients. */
export function gradientStops(active: boolean): { played: [number, number]; unplayed: [number, number] } {
  return active ? { played: [90, 72], unplayed: [24, 14] } : { played: [48, 34], unplayed: [13, 8] };
}

export class WaveformPainter {
  private samples: readonly number[] = [];
  private active = false;
  private width = 0;
  private height = 0;
  private ratio = 1;
  private colours: (Record<ColourName, string> & { line: string; head: string }) | null = null;
  private gradients: { active: boolean; width: number; played: CanvasGradient; unplayed: CanvasGradient } | null = null;
  private drawnActive: boolean | null = null;
  private drawnAt = -Infinity;
  /** what the canvas shows: bars played, the window's scroll and the play head, in device pixels */
  private drawnPlayed = Number.NaN;
  private drawnScroll = Number.NaN;
  private drawnHead = Number.NaN;
  private dirty = true;

  constructor(private readonly canvas: HTMLCanvasElement) {}

  setSamples(samples: readonly number[]): void {
    if (samples === this.samples) return;
    this.samples = samples;
    this.dirty = true;
  }

  setActive(active: boolean): void {
    if (active === this.active) return;
    this.active = active;
    this.dirty = true;
  }

  /** The container's size in CSS pixels; the backing store follows the device pixel ratio. */
  resize(width: number, height: number, devicePixelRatio: number): void {
    const ratio = Math.max(1, Math.floor(devicePixelRatio || 1));
    if (width === this.width && height === this.height && ratio === this.ratio) return;
    this.width = width;
    this.height = height;
    this.ratio = ratio;
    this.canvas.width = Math.floor(width * ratio);
    this.canvas.height = Math.floor(height * ratio);
    this.gradients = null;
    this.dirty = true;
  }

  /** The page's theme changed: colours are read again. */
  themeChanged(): void {
    this.colours = null;
    this.gradients = null;
    this.dirty = true;
  }

  /** Whether a change waits to be drawn at once. */
  get pending(): boolean {
    return this.width > 0 && this.height > 0 && (this.dirty || this.drawnActive !== this.active);
  }

  /** Whether a draw at this position fraction and page time `now` (ms) is due. */
  due(fraction: number, now: number): boolean {
    if (!(this.width > 0) || !(this.height > 0)) return false;
    if (this.pending) return true;
    return now - this.drawnAt >= WAVEFORM_DRAW_INTERVAL_MS && this.moved(fraction);
  }

  /**
   * Draws for this position fraction at page time `now` (ms) when it is due; true when it drew.
   * A pending change draws at once; a moved picture at most every 50 ms; nothing moved, never.
   */
  paint(fraction: number, now: number): boolean {
    if (!this.due(fraction, now)) return false;
    this.dirty = false;
    this.drawnActive = this.active;
    this.drawnAt = now;
    this.draw(fraction);
    return true;
  }

  /** Whether the picture at `fraction` differs from the drawn one by a bar turned or a few pixels moved. */
  private moved(fraction: number): boolean {
    const n = this.samples.length;
    if (!n) return false;
    const f = Number.isFinite(fraction) ? Math.min(1, Math.max(0, fraction)) : 0;
    if (Math.ceil(f * n) !== this.drawnPlayed) return true;
    const pitch = (this.width * this.ratio) / Math.max(1, Math.floor(n / 3));
    if (Math.abs(waveformStart(n, f) * pitch - this.drawnScroll) >= WAVEFORM_STEP_DEVICE_PX) return true;
    return Math.abs(waveformHeadX(n, f) * this.width * this.ratio - this.drawnHead) >= WAVEFORM_STEP_DEVICE_PX;
  }

  private draw(fraction: number): void {
    const ctx = this.canvas.getContext('2d');
    if (!ctx) return;
    const { width, height, ratio } = this;
    ctx.setTransform(ratio, 0, 0, ratio, 0, 0);
    ctx.clearRect(0, 0, width, height);
    const n = this.samples.length;
    if (!n) return;

    if (!this.colours) {
      const read = readWaveformColours();
      this.colours = { ...read, line: mix(read.text, 8), head: mix(read.danger, 72) };
    }
    const colours = this.colours;
    if (this.gradients?.active !== this.active || this.gradients.width !== width) {
      const stops = gradientStops(this.active);
      const played = ctx.createLinearGradient(0, 0, width, 0);
      played.addColorStop(0, mix(colours.accent, stops.played[0]));
      played.addColorStop(1, mix(colours.accentSoft, stops.played[1]));
      const unplayed = ctx.createLinearGradient(0, 0, width, 0);
      unplayed.addColorStop(0, mix(colours.accentSoft, stops.unplayed[0]));
      unplayed.addColorStop(1, mix(colours.accentSoft, stops.unplayed[1]));
      this.gradients = { active: this.active, width, played, unplayed };
    }
    const { played, unplayed } = this.gradients;

    const view = waveformWindow(n, fraction);
    const bars = waveformBars(width, view.visible);
    this.drawnPlayed = Math.ceil(view.head);
    this.drawnScroll = view.start * bars.pitch * ratio;
    this.drawnHead = view.headX * width * ratio;
    const middle = height / 2;

    ctx.fillStyle = colours.line;
    ctx.fillRect(0, Math.round(middle) - 0.5, width, 1);

    const rounded = !(bars.bar < 2.5 || bars.radius < 0.75);
    // two passes, one fill style each, so the canvas switches style twice a draw
    for (let pass = 0; pass < 2; pass += 1) {
      ctx.fillStyle = pass === 0 ? played : unplayed;
      ctx.beginPath();
      for (let i = view.first; i < view.end; i += 1) {
        if ((i < view.head) !== (pass === 0)) continue;
        const x = (i - view.first - view.offset) * bars.pitch;
        if (x + bars.pitch < 0 || x > width) continue;
        const h = waveformBarHeight(this.samples[i]!, height);
        const left = x + bars.gap / 2;
        const top = middle - h / 2;
        if (rounded) ctx.roundRect(left, top, bars.bar, h, bars.radius);
        else ctx.rect(left, top, bars.bar, h);
      }
      ctx.fill();
    }

    const headX = view.headX * width;
    if (headX >= 0 && headX <= width) {
      ctx.fillStyle = colours.head;
      ctx.fillRect(headX - 0.7, 3, 1.4, Math.max(0, height - 6));
    }
  }
}
