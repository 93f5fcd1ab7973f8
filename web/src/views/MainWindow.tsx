// The main window: the login view while nobody is signed in, else the frame
// (sidebar, top bar, content plane, overlays). The notice toast is shown in
// both. What the frame hosts comes from the registries (frame/registry.ts).

import { useAuthStore } from '../stores/authStore';
import { LoginView } from '../account/LoginView';
import { MainFrame } from '../frame/MainFrame';
import { NoticeToast } from '../frame/NoticeToast';
import { useMainWindowWiring, useSignedInEffects } from '../frame/wiring';

export function MainWindow() {
  const signedIn = useAuthStore((state) => state.isAuthenticated);
  useMainWindowWiring();
  useSignedInEffects();
  return (
    <div className={signedIn ? 'main-window is-signed-in' : 'main-window is-signed-out'}>
      {signedIn ? <MainFrame /> : <LoginView />}
      <NoticeToast />
    </div>
  );
}
