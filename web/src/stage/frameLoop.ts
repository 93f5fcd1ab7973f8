// One animation frame of the stage: what the frame shows (pure), and a writer
// that puts it on the elements touching only what changed: CSS variables,
// transforms, classes and text. Nothing here causes a layout per frame.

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

export function frameModel(position: number, duration: number, lines: readonly StageLine[]): FrameModel {
  const percent = progressPercent(position, duration);
  const activeIndex = activeLineIndex(lines, position);
  return {
    position,
    percent,
    fraction: positionFraction(position, duration),
    progressStep: Math.round(percent * 5),
    second: Math.floor(position),
    activeIndex,
    wipe: lines.length ? lineWipePercent(lines, activeIndex, position) : 0,
  };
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

/** Writes frames onto the stage's elements, each value only when it changed. */
export class StageFrameWriter {
  private progressStep = Number.NaN;
  private second = Number.NaN;
  private duration = Number.NaN;
  private active = -1;
  private wipe = '';
  private offset: number | null = Number.NaN;
  /** a change of the lines or of the viewport: every line and the track are set again */
  private stale = true;

  invalidate(): void {
    this.stale = true;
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
      });
      this.active = frame.activeIndex;
      this.wipe = '';
      this.offset = Number.NaN;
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
      this.wipe = '';
    }
    const offset = lyricTrackOffset(viewportHeight, this.active);
    if (offset !== null && offset !== this.offset) {
      this.offset = offset;
      if (track) track.style.transform = `translateY(${offset}px)`;
    }
    const wipe = percentText(frame.wipe);
    if (wipe !== this.wipe) {
      this.wipe = wipe;
      lines[this.active]?.style.setProperty('--line-progress', wipe);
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
