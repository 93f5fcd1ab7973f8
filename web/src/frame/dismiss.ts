// Closing a menu or panel the way the user expects: a press outside it,
// Escape, and (where asked) the window losing the focus.

import { useEffect, type RefObject } from 'react';

export function useDismiss(
  open: boolean,
  area: RefObject<HTMLElement | null>,
  close: () => void,
  options: { onBlur?: boolean } = {},
): void {
  const onBlur = options.onBlur === true;
  useEffect(() => {
    if (!open) return;
    const onPress = (event: MouseEvent) => {
      if (!area.current?.contains(event.target as Node)) close();
    };
    const onKey = (event: KeyboardEvent) => {
      if (event.key === 'Escape') close();
    };
    document.addEventListener('mousedown', onPress);
    document.addEventListener('keydown', onKey);
    if (onBlur) window.addEventListener('blur', close);
    return () => {
      document.removeEventListener('mousedown', onPress);
      document.removeEventListener('keydown', onKey);
      if (onBlur) window.removeEventListener('blur', close);
    };
  }, [open, area, close, onBlur]);
}
