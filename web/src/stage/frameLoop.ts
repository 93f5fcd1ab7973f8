// One frame of the stage: what the frame shows (pure), and a writer that puts
// it on the elements touching only what changed: CSS variables, transforms,
// classes, sizes and text.
//
// In WebKitGTK with software rendering every frame has a high fixed price
// (the engine's update and the window's composite), and a repaint on top of it
// costs in proportion to its area. So the writer lets the frame loop ask
// whether a frame would show anything before it asks for one, and keeps what
// a frame repaints small:
// - the lyrics (the active line, the track, the wipe) and the bottom of the
//   stage (progress bar, time) are two groups, each written only when due;
// - the wipe is a row of narrow windows over the active line, each showing the
//   accent copy of the text through its own width: as the wipe runs only the
//   window under its edge changes, a repaint the size of a character; it is
//   moved when its edge has run a whole step of device pixels.
// The active line's text is measured once when it becomes active (a layout
// read); nothing else reads layout.

import {
  activeLineIndex,
  lineWipePercent,
  lyricTrackOffset,
  positionFraction,
  progressPercent,
  stageTimeText,
  type StageLine,
} from './stageMath';

/** While the song plays, the frame loop looks this often whether a frame would show anything. */
export const FRAME_CHECK_MS = 40;
/** The active line is drawn this much larger (stage.css, `.lyric-line.active .lyric-mask-text`). */
export const ACTIVE_LINE_SCALE = 1.4;
/** The wipe's edge is moved once it has run this many device pixels. */
export const WIPE_STEP_DEVICE_PX = 2;
/** Width of one wipe window, in CSS pixels of the unscaled text. */
export const WIPE_BAND_PX = 20;

export interface FrameModel {
  position: number;
  percent: number;
  fraction: number;
  /** the progress bar is redrawn when this changes: steps of 0.2 percentage points */
  progressStep: number;
  /** the time text is rewritten when this changes */
  second: number;
  activeIndex: number;
  /** wipe of the active line, percent (position without the lead) */
  wipe: number;
}

/** What a frame at `position` shows; the frame loop passes the same `into` every frame. */
export function frameModel(position: number, duration: number, lines: readonly StageLine[], into?: FrameModel): FrameModel {
  const frame = into ?? ({} as FrameModel);
  const percent = progressPercent(position, duration);
  const activeIndex = activeLineIndex(lines, position);
  frame.position = position;
  frame.percent = percent;
  frame.fraction = positionFraction(position, duration);
  frame.progressStep = Math.round(percent * 5);
  frame.second = Math.floor(position);
  frame.activeIndex = activeIndex;
  frame.wipe = lines.length ? lineWipePercent(lines, activeIndex, position) : 0;
  return frame;
}

/** The elements the frame loop writes; any may be missing while the view mounts. */
export interface StageElements {
  progress: HTMLElement | null;
  slider: HTMLInputElement | null;
  time: HTMLElement | null;
  track: HTMLElement | null;
  lines: readonly (HTMLElement | null)[];
}

const percentText = (value: number) => `${Number(value.toFixed(3))}%`;

/**
 * The accent copy over the active line, cut at the wipe's edge: windows side by side, each
 * `WIPE_BAND_PX` wide and reaching 1em above and below the text (so that the glow is not cut into a
 * box), the first and the last also 1em beyond its ends. A window left of the edge is open, the one
 * under it open up to the edge, the others shut. The windows are built once and moved to whichever
 * line is active; a longer line than any before adds windows.
 */
export class WipeBands {
  readonly root: HTMLSpanElement;
  private readonly bands: HTMLSpanElement[] = [];
  /** the text's width and font size, and each window's left edge and open width, in CSS pixels */
  private width = 0;
  private em = 0;
  private readonly starts: number[] = [];
  private readonly open: number[] = [];
  private used = 0;

  constructor(document: Document) {
    this.root = document.createElement('span');
    this.root.className = 'lyric-wipe';
    this.root.setAttribute('aria-hidden', 'true');
  }

  /** The width the wipe runs across, in CSS pixels of the unscaled text (0 while detached). */
  get textWidth(): number {
    return this.width;
  }

  /** Puts the windows over `text` (a line's `.lyric-mask-text`), measured now, all shut. */
  attach(text: HTMLElement | null): void {
    if (!text) {
      this.root.remove();
      this.width = 0;
      return;
    }
    const words = text.dataset.text ?? '';
    this.width = text.offsetWidth;
    this.em = parseFloat(getComputedStyle(text).fontSize) || 20;
    const from = -this.em;
    const to = this.width + this.em;
    this.used = Math.max(1, Math.ceil((to - from) / WIPE_BAND_PX));
    for (let k = 0; k < this.used; k += 1) {
      let band = this.bands[k];
      if (!band) {
        band = text.ownerDocument.createElement('span');
        band.className = 'lyric-wipe-band';
        const copy = text.ownerDocument.createElement('span');
        copy.className = 'lyric-wipe-text';
        band.append(copy);
        this.bands.push(band);
        this.root.append(band);
      }
      const start = from + k * WIPE_BAND_PX;
      this.starts[k] = start;
      this.open[k] = 0;
      band.style.left = `${start}px`;
      band.style.width = '0px';
      band.hidden = false;
      const copy = band.firstElementChild as HTMLElement;
      copy.style.left = `${-start}px`;
      if (copy.textContent !== words) copy.textContent = words;
    }
    for (let k = this.used; k < this.bands.length; k += 1) this.bands[k]!.hidden = true;
    if (this.root.parentElement !== text) text.append(this.root);
  }

  /** Opens the windows up to `x`, CSS pixels from the text's left edge; writes only the windows that change. */
  cut(x: number): void {
    for (let k = 0; k < this.used; k += 1) {
      const start = this.starts[k]!;
      const open = Math.round(Math.min(WIPE_BAND_PX, Math.max(0, x - start)) * 100) / 100;
      if (open === this.open[k]) continue;
      this.open[k] = open;
      this.bands[k]!.style.width = `${open}px`;
    }
  }
}

/** Writes frames onto the stage's elements, each value only when it changed. */
export class StageFrameWriter {
  private progressStep = Number.NaN;
  private second = Number.NaN;
  private duration = Number.NaN;
  private active = -1;
  private wipe = '';
  /** the wipe's edge last drawn, in CSS pixels of the unscaled text */
  private wipeX = Number.NaN;
  private offset: number | null = Number.NaN;
  /** a change of the lines or of the viewport: every line and the track are set again */
  private stale = true;
  /** the active line's text must be measured again before its wipe moves */
  private unmeasured = true;
  private bands: WipeBands | null = null;

  /** `devicePixelRatio` of the page: the wipe's step is in device pixels. */
  constructor(private readonly pixelRatio: () => number = () => globalThis.devicePixelRatio || 1) {}

  invalidate(): void {
    this.stale = true;
  }

  /** The active line's text changed its size (its font arrived): it is measured again. */
  remeasure(): void {
    this.unmeasured = true;
  }

  get activeIndex(): number {
    return this.active;
  }

  /** Whether the lines must be marked again (after `invalidate`): such a frame is written at once. */
  get pending(): boolean {
    return this.stale || this.unmeasured;
  }

  /** Writes the whole frame. */
  write(frame: FrameModel, duration: number, elements: StageElements, viewportHeight: number, seekLocked: boolean): void {
    this.writeLyrics(frame, elements, viewportHeight);
    this.writeBottom(frame, duration, elements, seekLocked);
  }

  /** Whether the progress bar or the time text would change. */
  bottomDue(frame: FrameModel, duration: number): boolean {
    return frame.progressStep !== this.progressStep || frame.second !== this.second || duration !== this.duration;
  }

  /** The progress bar (in 0.2-point steps) and the time text (in whole seconds). */
  writeBottom(frame: FrameModel, duration: number, elements: StageElements, seekLocked: boolean): void {
    const { progress, slider, time } = elements;
    if (frame.progressStep !== this.progressStep) {
      this.progressStep = frame.progressStep;
      progress?.style.setProperty('--stage-progress', percentText(frame.percent));
      progress?.style.setProperty('--stage-progress-scale', String(frame.percent / 100));
      if (slider && !seekLocked) slider.value = String(Math.min(Math.max(frame.position, 0), Math.max(duration, 0)));
    }
    if (frame.second !== this.second || duration !== this.duration) {
      this.second = frame.second;
      this.duration = duration;
      if (time) time.textContent = stageTimeText(frame.position, duration);
    }
  }

  /** Whether the active line, the track or the wipe would change (the wipe by a whole step). */
  lyricsDue(frame: FrameModel, viewportHeight: number): boolean {
    if (this.pending || frame.activeIndex !== this.active) return true;
    const offset = lyricTrackOffset(viewportHeight, this.active);
    if (offset !== null && offset !== this.offset) return true;
    return this.wipeMoved(frame.wipe);
  }

  /** The active line, the lyric track's offset and the active line's wipe. */
  writeLyrics(frame: FrameModel, elements: StageElements, viewportHeight: number): void {
    const { track, lines } = elements;
    if (this.stale) {
      this.stale = false;
      lines.forEach((line, index) => {
        if (!line) return;
        const on = index === frame.activeIndex;
        line.classList.toggle('active', on);
        if (on) line.setAttribute('aria-current', 'true');
        else line.removeAttribute('aria-current');
        line.style.setProperty('--line-progress', '0%');
      });
      this.active = frame.activeIndex;
      this.offset = Number.NaN;
      this.unmeasured = true;
    } else if (frame.activeIndex !== this.active) {
      const old = lines[this.active];
      if (old) {
        old.classList.remove('active');
        old.removeAttribute('aria-current');
        old.style.setProperty('--line-progress', '0%');
      }
      const now = lines[frame.activeIndex];
      if (now) {
        now.classList.add('active');
        now.setAttribute('aria-current', 'true');
      }
      this.active = frame.activeIndex;
      this.unmeasured = true;
    }
    const offset = lyricTrackOffset(viewportHeight, this.active);
    if (offset !== null && offset !== this.offset) {
      this.offset = offset;
      if (track) track.style.transform = `translateY(${offset}px)`;
    }
    const line = lines[this.active];
    if (this.unmeasured) {
      this.unmeasured = false;
      this.wipe = '';
      this.wipeX = Number.NaN;
      const text = line?.querySelector<HTMLElement>('.lyric-mask-text') ?? null;
      if (text) this.bands ??= new WipeBands(text.ownerDocument);
      this.bands?.attach(text);
    }
    if (!this.wipeMoved(frame.wipe)) return;
    const wipe = percentText(frame.wipe);
    if (wipe !== this.wipe) {
      this.wipe = wipe;
      line?.style.setProperty('--line-progress', wipe);
    }
    this.wipeX = this.edge(frame.wipe);
    this.bands?.cut(this.wipeX);
  }

  /** The wipe's edge for a percentage, CSS pixels from the text's left edge. */
  private edge(percent: number): number {
    return (percent / 100) * (this.bands?.textWidth ?? 0);
  }

  /** Whether the edge has run a whole step since it was drawn, or reached either end of the line. */
  private wipeMoved(percent: number): boolean {
    const x = this.edge(percent);
    if (Number.isNaN(this.wipeX)) return true;
    // a line without a measured text (none, or not laid out) still has its sung percentage
    if (!(this.bands?.textWidth ?? 0)) return percentText(percent) !== this.wipe;
    if (x === this.wipeX) return false;
    const width = this.bands?.textWidth ?? 0;
    if ((percent <= 0 || x >= width) && x !== this.wipeX) return true;
    return Math.abs(x - this.wipeX) * ACTIVE_LINE_SCALE * this.pixelRatio() >= WIPE_STEP_DEVICE_PX;
  }
}

/** Figures of the frame loop while the stage plays, read by the benchmark. */
export interface FrameStats {
  frames: number;
  workMs: number;
  maxWorkMs: number;
  draws: number;
  drawMs: number;
  maxDrawMs: number;
  maxGapMs: number;
  lastFrameAt: number;
  reset(): void;
}

export function createFrameStats(): FrameStats {
  const stats: FrameStats = {
    frames: 0,
    workMs: 0,
    maxWorkMs: 0,
    draws: 0,
    drawMs: 0,
    maxDrawMs: 0,
    maxGapMs: 0,
    lastFrameAt: Number.NaN,
    reset() {
      Object.assign(stats, { frames: 0, workMs: 0, maxWorkMs: 0, draws: 0, drawMs: 0, maxDrawMs: 0, maxGapMs: 0 });
      stats.lastFrameAt = Number.NaN;
    },
  };
  return stats;
}
