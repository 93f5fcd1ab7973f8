// Closing a menu or panel the way the user expects: a press outside it,
// Escape, and (where asked) the window losing the focus.

import { useEffect, useRef, type RefObject } from 'react';

/** Escape anywhere in the page calls the latest `close` while `active`. */
export function useEscape(close: () => void, active = true): void {
  const latest = useRef(close);
  latest.current = close;
  useEffect(() => {
    if (!active) return;
    const onKey = (event: KeyboardEvent) => {
      if (event.key === 'Escape') latest.current();
    };
    document.addEventListener('keydown', onKey);
    return () => document.removeEventListener('keydown', onKey);
  }, [active]);
}

export function useDismiss(
  open: boolean,
  area: RefObject<HTMLElement | null>,
  close: () => void,
  options: { onBlur?: boolean } = {},
): void {
  const onBlur = options.onBlur === true;
  useEscape(close, open);
  useEffect(() => {
    if (!open) return;
    const onPress = (event: MouseEvent) => {
      if (!area.current?.contains(event.target as Node)) close();
    };
    document.addEventListener('mousedown', onPress);
    if (onBlur) window.addEventListener('blur', close);
    return () => {
      document.removeEventListener('mousedown', onPress);
      if (onBlur) window.removeEventListener('blur', close);
    };
  }, [open, area, close, onBlur]);
}
