// The conversion progress as a cloud row shows it: the row of the track being
// converted carries its state and a progress bar drawn by the style sheet.

import type { CSSProperties } from 'react';
import { conversionStateLabel, type ConversionStatus } from './formats';

export interface ConvertProgress {
  trackId: number;
  status: ConversionStatus;
  /** 0..100 */
  progress: number;
}

/** While a conversion is queued or running no other one can be requested. */
export function conversionBusy(progress: ConvertProgress | null | undefined): boolean {
  return !!progress && (progress.status === 'queued' || progress.status === 'running');
}

export function clampPercent(value: number): number {
  if (!Number.isFinite(value)) return 0;
  return Math.min(100, Math.max(0, Math.round(value)));
}

export interface ConvertRowLook {
  /** Classes of the row ("" for a row that is not converting). */
  rowClass: string;
  /** The class the conversion button shares with its row. */
  stateClass: string;
  style: CSSProperties | undefined;
  /** "点歌", or the conversion state on the converting row. */
  buttonLabel: string;
}

const IDLE: ConvertRowLook = { rowClass: '', stateClass: '', style: undefined, buttonLabel: '点歌' };

export function convertRowLook(trackId: number, progress: ConvertProgress | null | undefined): ConvertRowLook {
  if (!progress || progress.trackId !== trackId) return IDLE;
  const stateClass = `convert-${progress.status}`;
  return {
    rowClass: `cloud-convert-row ${stateClass}`,
    stateClass,
    style: { '--convert-progress': `${clampPercent(progress.progress)}%` } as CSSProperties,
    buttonLabel: conversionStateLabel(progress.status),
  };
}
