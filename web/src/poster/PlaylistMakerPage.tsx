// The poster maker as the main window's "歌单制作" view: its inputs come from
// the stores of the main window and the frame's notice.

import { useCallback, useLayoutEffect, useRef } from 'react';
import { showNotice } from '../frame/frameStore';
import { currentAccessToken } from '../session/session';
import { useAppStore } from '../stores/appStore';
import { useAuthStore } from '../stores/authStore';
import { useCreditStore } from '../stores/creditStore';
import { PlaylistMakerView } from './PlaylistMakerView';

export function PlaylistMakerPage() {
  const songs = useAppStore((state) => state.songs);
  const token = useAuthStore((state) => state.accessToken);
  const balance = useCreditStore((state) => state.account?.balance);
  const rootRef = useRef<HTMLDivElement>(null);
  const refreshCredits = useCallback(() => useCreditStore.getState().refresh(currentAccessToken()), []);

  // the content plane takes the maker's own layout while the view shows
  useLayoutEffect(() => {
    const plane = rootRef.current?.closest('.content-plane');
    plane?.classList.add('maker-content-plane');
    return () => plane?.classList.remove('maker-content-plane');
  }, []);

  return (
    <div ref={rootRef} className="maker-page">
      <PlaylistMakerView
        songs={songs}
        accessToken={token}
        creditBalance={typeof balance === 'number' ? balance : null}
        refreshCredits={refreshCredits}
        notify={showNotice}
      />
    </div>
  );
}
