// One animation frame of the stage: what the frame shows (pure), and a writer
// that puts it on the elements touching only what changed: CSS variables,
// transforms, classes and text. Nothing here causes a layout per frame: the
// active line's text is measured once when it becomes active, and its wipe is
// a pair of transforms (the compositor's work, no repaint).

import {
  activeLineIndex,
  lineWipePercent,
  lyricTrackOffset,
  positionFraction,
  progressPercent,
  stageTimeText,
  type StageLine,
} from './stageMath';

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

/** The width of a line's text, which its wipe runs across (a layout read: once per active line). */
const textWidth = (line: HTMLElement | null | undefined) =>
  line?.querySelector<HTMLElement>('.lyric-mask-text')?.offsetWidth ?? 0;

/** Writes frames onto the stage's elements, each value only when it changed. */
export class StageFrameWriter {
  private progressStep = Number.NaN;
  private second = Number.NaN;
  private duration = Number.NaN;
  private active = -1;
  private wipe = '';
  /** the active line's text width and the wipe's edge in it, in CSS pixels */
  private wipeWidth = 0;
  private wipeX = Number.NaN;
  private offset: number | null = Number.NaN;
  /** a change of the lines or of the viewport: every line and the track are set again */
  private stale = true;

  invalidate(): void {
    this.stale = true;
  }

  /** The active line's text changed its size (its font arrived): it is measured again. */
  remeasure(): void {
    this.wipeWidth = Number.NaN;
  }

  get activeIndex(): number {
    return this.active;
  }

  write(frame: FrameModel, duration: number, elements: StageElements, viewportHeight: number, seekLocked: boolean): void {
    const { progress, slider, time, track, lines } = elements;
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
    if (this.stale) {
      this.stale = false;
      lines.forEach((line, index) => {
        if (!line) return;
        const on = index === frame.activeIndex;
        line.classList.toggle('active', on);
        if (on) line.setAttribute('aria-current', 'true');
        else line.removeAttribute('aria-current');
        line.style.setProperty('--line-progress', '0%');
        line.style.removeProperty('--wipe-x');
      });
      this.active = frame.activeIndex;
      this.wipe = '';
      this.wipeWidth = Number.NaN;
      this.offset = Number.NaN;
    } else if (frame.activeIndex !== this.active) {
      const old = lines[this.active];
      if (old) {
        old.classList.remove('active');
        old.removeAttribute('aria-current');
        old.style.setProperty('--line-progress', '0%');
        old.style.removeProperty('--wipe-x');
      }
      const now = lines[frame.activeIndex];
      if (now) {
        now.classList.add('active');
        now.setAttribute('aria-current', 'true');
      }
      this.active = frame.activeIndex;
      this.wipe = '';
      this.wipeWidth = Number.NaN;
    }
    const offset = lyricTrackOffset(viewportHeight, this.active);
    if (offset !== null && offset !== this.offset) {
      this.offset = offset;
      if (track) track.style.transform = `translateY(${offset}px)`;
    }
    const line = lines[this.active];
    if (Number.isNaN(this.wipeWidth)) {
      this.wipeWidth = textWidth(line);
      this.wipeX = Number.NaN;
    }
    const wipe = percentText(frame.wipe);
    if (wipe !== this.wipe) {
      this.wipe = wipe;
      line?.style.setProperty('--line-progress', wipe);
    }
    // the wipe's edge in whole hundredths of a pixel: the transforms of the accent copy read it
    const x = Math.round(frame.wipe * this.wipeWidth) / 100;
    if (x !== this.wipeX) {
      this.wipeX = x;
      line?.style.setProperty('--wipe-x', `${x}px`);
    }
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
