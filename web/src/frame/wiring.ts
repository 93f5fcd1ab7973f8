// How the main window runs the registries: its listeners once, its signed-in
// effects on every change of the signed-in state or the token, and the
// sign-out routine whenever its session ends.

import { useEffect } from 'react';
import { isDesktop } from '../bridge/bridge';
import { onCloudNotice, onSessionExpired } from '../session/session';
import { useAuthStore } from '../stores/authStore';
import { showNotice } from './frameStore';
import { registeredMainListeners, registeredSignedInEffects, type Stop } from './registry';
import { watchSession } from './signOut';

export function useMainWindowWiring(): void {
  useEffect(() => {
    const stops: Stop[] = [onSessionExpired(showNotice), onCloudNotice(showNotice), watchSession()];
    let unmounted = false;
    if (isDesktop()) {
      for (const install of registeredMainListeners()) {
        Promise.resolve()
          .then(install)
          .then((stop) => (unmounted ? stop() : stops.push(stop)))
          .catch((error) => console.error('主窗口监听安装失败', error));
      }
    }
    return () => {
      unmounted = true;
      stops.splice(0).forEach((stop) => stop());
    };
  }, []);
}

export function useSignedInEffects(): void {
  const signedIn = useAuthStore((state) => state.isAuthenticated);
  const token = useAuthStore((state) => state.accessToken);
  useEffect(() => {
    const cleanups: Stop[] = [];
    for (const effect of registeredSignedInEffects()) {
      try {
        const cleanup = effect({ signedIn, token });
        if (typeof cleanup === 'function') cleanups.push(cleanup);
      } catch (error) {
        console.error('登录状态处理失败', error);
      }
    }
    return () => cleanups.forEach((cleanup) => cleanup());
  }, [signedIn, token]);
}
