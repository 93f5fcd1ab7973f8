// The short notice of a sub-window: one text at a time, gone 2800 ms after it
// was last set. Texts are rendered as text.

import { useCallback, useEffect, useRef, useState } from 'react';
import { SUB_WINDOW_NOTICE_MS } from '../views/Notice';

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

export function WindowNotice({ text }: { text: string }) {
  if (!text) return null;
  return (
    <div className="notice-toast window-notice" role="status">
      {text}
    </div>
  );
}
