// The short notice of a sub-window: one text at a time, gone 2800 ms after it
// was last set. Texts are rendered as text.

import { useCallback, useEffect, useRef, useState, type ReactNode } from 'react';
import { SUB_WINDOW_NOTICE_MS } from '../views/Notice';
import { WindowNoticeProvider } from '../views/WindowTitleBar';

export function useWindowNotice(durationMs = SUB_WINDOW_NOTICE_MS): [string, (text: string) => void] {
  const [notice, setNotice] = useState('');
  const timer = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);
  const show = useCallback(
    (text: string) => {
      clearTimeout(timer.current);
      setNotice(text);
      timer.current = setTimeout(() => setNotice(''), durationMs);
    },
    [durationMs],
  );
  useEffect(() => () => clearTimeout(timer.current), []);
  return [notice, show];
}

/** Hands the window's notice to the dialog that fills the window, which shows it above its footer. */
export function WindowNotice({ text, children }: { text: string; children: ReactNode }) {
  return <WindowNoticeProvider value={text}>{children}</WindowNoticeProvider>;
}
