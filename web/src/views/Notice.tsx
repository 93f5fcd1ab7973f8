// A short notice line. Texts from the cloud are rendered as text, never as HTML.

import { useEffect, useState } from 'react';
import { CLOUD_NOTICE_EVENT, SESSION_CHANGED_EVENT } from '../cloud/client';

export const MAIN_NOTICE_MS = 1800;
export const SUB_WINDOW_NOTICE_MS = 2800;

/** Shows the page's cloud notices and session messages for `durationMs` each. */
export function CloudNotice({ durationMs }: { durationMs: number }) {
  const [message, setMessage] = useState('');

  useEffect(() => {
    let timer: ReturnType<typeof setTimeout> | undefined;
    const show = (event: Event) => {
      const text = (event as CustomEvent<{ message?: unknown }>).detail?.message;
      if (typeof text !== 'string' || !text) return;
      setMessage(text);
      clearTimeout(timer);
      timer = setTimeout(() => setMessage(''), durationMs);
    };
    window.addEventListener(CLOUD_NOTICE_EVENT, show);
    window.addEventListener(SESSION_CHANGED_EVENT, show);
    return () => {
      clearTimeout(timer);
      window.removeEventListener(CLOUD_NOTICE_EVENT, show);
      window.removeEventListener(SESSION_CHANGED_EVENT, show);
    };
  }, [durationMs]);

  if (!message) return null;
  return (
    <div className="app-notice" role="status">
      {message}
    </div>
  );
}
