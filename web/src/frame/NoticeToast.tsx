// The main window's notice toast: one text at a time, gone 1800 ms after it
// was last set. Texts are shown as text, never as markup.

import { useEffect } from 'react';
import { MAIN_NOTICE_MS, useFrameStore } from './frameStore';

export function NoticeToast() {
  const notice = useFrameStore((state) => state.notice);
  const noticeAt = useFrameStore((state) => state.noticeAt);

  useEffect(() => {
    if (!notice) return;
    const timer = setTimeout(() => useFrameStore.setState({ notice: '' }), MAIN_NOTICE_MS);
    return () => clearTimeout(timer);
  }, [notice, noticeAt]);

  if (!notice) return null;
  return (
    <div className="notice-toast" role="status">
      {notice}
    </div>
  );
}
