// Rows rendered in a window: only the rows near the viewport of the list's
// scroll container are in the DOM, with spacer rows standing in for the rest.
// Every row has the skin's row height (--player-row-h), which makes the
// window a matter of arithmetic.

import { useLayoutEffect, useRef, useState, type RefObject } from 'react';
import { flushSync } from 'react-dom';

export const DEFAULT_ROW_HEIGHT = 48;
export const OVERSCAN_ROWS = 8;

export interface RowWindow {
  start: number;
  end: number;
}

/**
 * The rows to render when the viewport's top lies `offset` pixels below the first row's top
 * (negative when the rows start further down) and the viewport is `viewport` pixels high.
 */
export function visibleRows(offset: number, viewport: number, rowHeight: number, count: number, overscan = OVERSCAN_ROWS): RowWindow {
  const height = rowHeight > 0 ? rowHeight : DEFAULT_ROW_HEIGHT;
  const first = Math.floor(offset / height) - overscan;
  const last = Math.ceil((offset + Math.max(0, viewport)) / height) + overscan;
  const start = Math.min(count, Math.max(0, first));
  const end = Math.min(count, Math.max(start, last));
  return { start, end };
}

/** The skin's row height as the element sees it. */
export function rowHeightOf(element: Element): number {
  const value = parseFloat(getComputedStyle(element).getPropertyValue('--player-row-h'));
  return Number.isFinite(value) && value > 0 ? value : DEFAULT_ROW_HEIGHT;
}

/** The nearest ancestor that scrolls vertically; null when the page itself scrolls. */
export function scrollParentOf(element: Element): HTMLElement | null {
  for (let node = element.parentElement; node; node = node.parentElement) {
    const overflow = getComputedStyle(node).overflowY;
    if (overflow === 'auto' || overflow === 'scroll' || overflow === 'overlay') return node;
  }
  return null;
}

const initialViewport = () => (typeof window !== 'undefined' && window.innerHeight > 0 ? window.innerHeight : 800);

/** The row height the last table measured: the skin's, which a new table takes for its first frame. */
let knownRowHeight = DEFAULT_ROW_HEIGHT;

/**
 * The tallest list viewport measured at the window's present height. Every list lies in the same
 * content plane, so a new table's viewport differs from it by a toolbar at most: with one row to
 * spare it bounds the rows of a first frame more closely than the window's height does.
 */
let knownViewport: { windowHeight: number; viewport: number } | null = null;

function noteViewport(viewport: number): void {
  const windowHeight = initialViewport();
  if (knownViewport?.windowHeight === windowHeight && knownViewport.viewport >= viewport) return;
  knownViewport = { windowHeight, viewport };
}

/** The height a new table's first frame fills. */
export function firstViewport(rowHeight: number): number {
  const windowHeight = initialViewport();
  if (knownViewport?.windowHeight !== windowHeight) return windowHeight;
  return Math.min(windowHeight, knownViewport.viewport + rowHeight);
}

/** Runs `run` once the next frame has been painted; returns its cancel. */
export function afterNextFrame(run: () => void): () => void {
  let timer: ReturnType<typeof setTimeout> | undefined;
  if (typeof requestAnimationFrame !== 'function') {
    timer = setTimeout(run, 0);
    return () => clearTimeout(timer);
  }
  // a task queued from the frame's animation callbacks runs after that frame's paint
  const frame = requestAnimationFrame(() => {
    timer = setTimeout(run, 0);
  });
  return () => {
    cancelAnimationFrame(frame);
    clearTimeout(timer);
  };
}

export interface VirtualRows extends RowWindow {
  rowHeight: number;
  /** Heights of the spacers above and below the rendered rows. */
  before: number;
  after: number;
}

/**
 * The window of `count` rows for the row group `bodyRef` inside its scroll container.
 *
 * A new table starts scrolled to the top, so its first frame shows the rows of its viewport from
 * the top (`firstViewport`) and nothing else: measuring the container while the rows mount would
 * make the browser lay out the whole view inside the click and lay it out again once the window
 * is corrected. The container is measured once that frame is painted (style and layout are clean
 * then, the reads cost nothing), which adds the overscan; from then on every scroll, resize and
 * change of `count` measures at once.
 */
export function useVirtualRows(count: number, bodyRef: RefObject<HTMLElement | null>): VirtualRows {
  const [rowHeight, setRowHeight] = useState(knownRowHeight);
  const [window_, setWindow] = useState<RowWindow>(() => visibleRows(0, firstViewport(knownRowHeight), knownRowHeight, count, 0));
  const shown = useRef(window_);
  shown.current = window_;
  const painted = useRef(false);

  useLayoutEffect(() => {
    const body = bodyRef.current;
    if (!body) return;
    if (!painted.current) {
      let stop: (() => void) | undefined;
      const cancel = afterNextFrame(() => {
        painted.current = true;
        stop = follow(body);
      });
      return () => {
        cancel();
        stop?.();
      };
    }
    return follow(body);
  }, [count, bodyRef]);

  /** Measures now and on every scroll and resize of the container; returns the stop. */
  function follow(body: HTMLElement): () => void {
    const scroller = scrollParentOf(body);
    let height = rowHeightOf(body);
    knownRowHeight = height;
    setRowHeight(height);
    const measure = (sync: boolean) => {
      const top = scroller ? scroller.getBoundingClientRect().top : 0;
      const viewport = scroller ? scroller.clientHeight : window.innerHeight;
      if (viewport > 0) noteViewport(viewport);
      const next = visibleRows(top - body.getBoundingClientRect().top, viewport || initialViewport(), height, count);
      const held = shown.current;
      if (next.start === held.start && next.end === held.end) return;
      shown.current = next;
      // while scrolling, the new rows are in place before the next paint
      if (sync) flushSync(() => setWindow(next));
      else setWindow(next);
    };
    const onScroll = () => measure(true);
    const onResize = () => {
      height = rowHeightOf(body);
      knownRowHeight = height;
      setRowHeight(height);
      measure(false);
    };
    measure(false);
    const target: HTMLElement | Window = scroller ?? window;
    target.addEventListener('scroll', onScroll, { passive: true });
    const observer = typeof ResizeObserver === 'function' ? new ResizeObserver(onResize) : null;
    if (scroller) observer?.observe(scroller);
    else window.addEventListener('resize', onResize);
    return () => {
      target.removeEventListener('scroll', onScroll);
      observer?.disconnect();
      window.removeEventListener('resize', onResize);
    };
  }

  const start = Math.min(window_.start, count);
  const end = Math.min(Math.max(window_.end, start), count);
  return { start, end, rowHeight, before: start * rowHeight, after: (count - end) * rowHeight };
}
