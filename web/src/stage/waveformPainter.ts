// Draws the vocal waveform strip on a canvas: bars of the samples scrolling
// under a fixed play head, played bars in the accent gradient, the rest faint.
// Colours and gradients are cached. The canvas is drawn at once after a change
// of the samples, the active flag, the size or the theme; while only the
// position moves at most every 50 ms, and not at all when nothing moved.
// Between two draws the drawn bars slide under the play head by a transform of
// the canvas, and the play head is an element of its own moved by a transform:
// both are the compositor's work, no repaint.

import { waveformBarHeight, waveformBars, waveformHeadX, waveformStart, waveformWindow } from './stageMath';

/** Two draws while only the position moves are at least this far apart. */
export const WAVEFORM_DRAW_INTERVAL_MS = 50;
/** A slide longer than this many bars (a seek) waits for the next draw instead. */
const MAX_SLIDE_BARS = 2;

export const WAVEFORM_COLOURS = {
  accent: ['--accent', 'oklch(0.72 0.18 160)'],
  accentSoft: ['--accent-soft', 'oklch(0.91 0.08 158)'],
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
  private colours: Record<ColourName, string> | null = null;
  private gradients: { key: string; played: CanvasGradient; unplayed: CanvasGradient } | null = null;
  private drawnFraction = Number.NaN;
  private drawnActive: boolean | null = null;
  private drawnAt = -Infinity;
  /** window start (samples) and bar pitch (px) of the drawing on the canvas */
  private drawnStart = 0;
  private drawnPitch = 0;
  private dirty = true;
  /** the transforms last written, in CSS pixels (NaN: none yet) */
  private slid = Number.NaN;
  private headAt = Number.NaN;

  constructor(
    private readonly canvas: HTMLCanvasElement,
    private readonly head: HTMLElement | null = null,
  ) {}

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

  /**
   * Draws for this position fraction at page time `now` (ms) when it is due; true when it drew.
   * A pending change draws at once; a moved position at most every 50 ms; nothing moved, never.
   */
  paint(fraction: number, now: number): boolean {
    if (!(this.width > 0) || !(this.height > 0)) return false;
    if (!this.dirty && this.drawnActive === this.active) {
      if (!(Math.abs(fraction - this.drawnFraction) >= 1e-7)) return false;
      if (now - this.drawnAt < WAVEFORM_DRAW_INTERVAL_MS) return false;
    }
    this.dirty = false;
    this.drawnFraction = fraction;
    this.drawnActive = this.active;
    this.drawnAt = now;
    this.draw(fraction);
    return true;
  }

  /**
   * Puts the drawn bars and the play head where `fraction` has them: the canvas slides left by
   * the samples that scrolled since its draw, the head moves along the width. Each transform is
   * written only when it changed.
   */
  follow(fraction: number): void {
    const n = this.samples.length;
    let slide = 0;
    if (n && this.drawnPitch > 0 && Number.isFinite(this.drawnFraction)) {
      const bars = waveformStart(n, fraction) - this.drawnStart;
      if (Math.abs(bars) <= MAX_SLIDE_BARS) slide = Math.round(bars * this.drawnPitch * 100) / 100;
    }
    if (slide !== this.slid) {
      this.slid = slide;
      this.canvas.style.transform = slide ? `translateX(${-slide}px)` : '';
    }
    const head = this.head;
    if (!head) return;
    const x = n && this.width > 0 ? Math.round(waveformHeadX(n, fraction) * this.width * 100) / 100 : Number.NaN;
    const shown = x >= 0 && x <= this.width ? x : Number.NaN;
    if (Object.is(shown, this.headAt)) return;
    if (Number.isNaN(shown) !== Number.isNaN(this.headAt)) head.hidden = Number.isNaN(shown);
    this.headAt = shown;
    if (!Number.isNaN(shown)) head.style.transform = `translateX(${shown}px)`;
  }

  private draw(fraction: number): void {
    const ctx = this.canvas.getContext('2d');
    if (!ctx) return;
    const { width, height, ratio } = this;
    ctx.setTransform(ratio, 0, 0, ratio, 0, 0);
    ctx.clearRect(0, 0, width, height);
    const n = this.samples.length;
    this.drawnPitch = 0;
    if (!n) return;

    this.colours ??= readWaveformColours();
    const colours = this.colours;
    const key = `${this.active}|${width}`;
    if (this.gradients?.key !== key) {
      const stops = gradientStops(this.active);
      const played = ctx.createLinearGradient(0, 0, width, 0);
      played.addColorStop(0, mix(colours.accent, stops.played[0]));
      played.addColorStop(1, mix(colours.accentSoft, stops.played[1]));
      const unplayed = ctx.createLinearGradient(0, 0, width, 0);
      unplayed.addColorStop(0, mix(colours.accentSoft, stops.unplayed[0]));
      unplayed.addColorStop(1, mix(colours.accentSoft, stops.unplayed[1]));
      this.gradients = { key, played, unplayed };
    }
    const { played, unplayed } = this.gradients;

    const view = waveformWindow(n, fraction);
    const bars = waveformBars(width, view.visible);
    this.drawnStart = view.start;
    this.drawnPitch = bars.pitch;
    const middle = height / 2;

    ctx.fillStyle = mix(colours.text, 8);
    ctx.fillRect(0, Math.round(middle) - 0.5, width, 1);

    const rounded = !(bars.bar < 2.5 || bars.radius < 0.75);
    // two passes, one fill style each, so the canvas switches style twice a draw
    for (const pass of [0, 1] as const) {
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
  }
}
