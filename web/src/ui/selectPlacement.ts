// Where the select control's panel opens: below the trigger when there is at
// least as much room there as above, inside the visual viewport's margins.

export interface Box {
  top: number;
  bottom: number;
  left: number;
  width: number;
}

export interface ViewportBox {
  width: number;
  height: number;
  offsetLeft: number;
  offsetTop: number;
  /** The layout viewport's height, for the CSS `bottom` of a panel above. */
  layoutHeight: number;
}

export interface Placement {
  placement: 'top' | 'bottom';
  maxHeight: number;
  minWidth: number;
  left: number;
  top?: number;
  bottom?: number;
}

export const PANEL_MARGIN = 8;
export const PANEL_GAP = 4;
export const PANEL_MAX_HEIGHT = 240;

export function placeSelectPanel(
  trigger: Box,
  viewport: ViewportBox,
  size: 'default' | 'compact' = 'default',
  panelWidth?: number,
): Placement {
  const top = viewport.offsetTop;
  const bottom = viewport.offsetTop + viewport.height;
  const left = viewport.offsetLeft;
  const right = viewport.offsetLeft + viewport.width;
  const heightLimit = Math.floor(Math.min(PANEL_MAX_HEIGHT, viewport.height * 0.42));
  const roomBelow = Math.max(0, bottom - PANEL_MARGIN - trigger.bottom - PANEL_GAP);
  const roomAbove = Math.max(0, trigger.top - top - PANEL_MARGIN - PANEL_GAP);
  const below = roomBelow >= roomAbove;
  const minWidth = size === 'compact' ? Math.max(128, trigger.width) : trigger.width;
  const width = Math.max(minWidth, panelWidth ?? 0);

  let x = trigger.left;
  if (x + width > right - PANEL_MARGIN) x = right - PANEL_MARGIN - width;
  if (x < left + PANEL_MARGIN) x = left + PANEL_MARGIN;

  if (below) {
    const panelTop = trigger.bottom + PANEL_GAP;
    const toMargin = bottom - PANEL_MARGIN - panelTop;
    return {
      placement: 'bottom',
      maxHeight: Math.max(0, Math.floor(Math.min(heightLimit, roomBelow, toMargin))),
      minWidth,
      left: x,
      top: panelTop,
    };
  }
  const panelBottom = trigger.top - PANEL_GAP;
  const toMargin = panelBottom - (top + PANEL_MARGIN);
  return {
    placement: 'top',
    maxHeight: Math.max(0, Math.floor(Math.min(heightLimit, roomAbove, toMargin))),
    minWidth,
    left: x,
    bottom: viewport.layoutHeight - panelBottom,
  };
}

/** The viewport the panel must stay in: the visual viewport capped by the window's inner size. */
export function currentViewport(): ViewportBox {
  const visual = window.visualViewport;
  const width = Math.min(visual?.width ?? window.innerWidth, window.innerWidth);
  const height = Math.min(visual?.height ?? window.innerHeight, window.innerHeight);
  return {
    width,
    height,
    offsetLeft: visual?.offsetLeft ?? 0,
    offsetTop: visual?.offsetTop ?? 0,
    layoutHeight: window.innerHeight,
  };
}

/** The next enabled index from `from` in `step` direction, wrapping; -1 when none is enabled. */
export function nextEnabledIndex(disabled: readonly boolean[], from: number, step: 1 | -1): number {
  const count = disabled.length;
  const start = from < 0 || from >= count ? (step === 1 ? -1 : count) : from;
  for (let i = 1; i <= count; i += 1) {
    const index = (((start + step * i) % count) + count) % count;
    if (!disabled[index]) return index;
  }
  return -1;
}

export function firstEnabledIndex(disabled: readonly boolean[]): number {
  return disabled.findIndex((value) => !value);
}

export function lastEnabledIndex(disabled: readonly boolean[]): number {
  for (let i = disabled.length - 1; i >= 0; i -= 1) if (!disabled[i]) return i;
  return -1;
}
