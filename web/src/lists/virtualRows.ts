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

export interface VirtualRows extends RowWindow {
  rowHeight: number;
  /** Heights of the spacers above and below the rendered rows. */
  before: number;
  after: number;
}

/** The window of `count` rows for the row group `bodyRef` inside its scroll container. */
export function useVirtualRows(count: number, bodyRef: RefObject<HTMLElement | null>): VirtualRows {
  const [rowHeight, setRowHeight] = useState(DEFAULT_ROW_HEIGHT);
  const [window_, setWindow] = useState<RowWindow>(() => visibleRows(0, initialViewport(), DEFAULT_ROW_HEIGHT, count));
  const shown = useRef(window_);
  shown.current = window_;

  useLayoutEffect(() => {
    const body = bodyRef.current;
    if (!body) return;
    const scroller = scrollParentOf(body);
    let height = rowHeightOf(body);
    setRowHeight(height);
    const measure = (sync: boolean) => {
      const top = scroller ? scroller.getBoundingClientRect().top : 0;
      const viewport = scroller ? scroller.clientHeight : window.innerHeight;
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
  }, [count, bodyRef]);

  const start = Math.min(window_.start, count);
  const end = Math.min(Math.max(window_.end, start), count);
  return { start, end, rowHeight, before: start * rowHeight, after: (count - end) * rowHeight };
}
