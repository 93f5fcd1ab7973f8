// The interface's one script module: every window but the splash loads it.

import '@fontsource-variable/noto-sans-sc';
import 'virtual:moravel-theme.css';
import './styles/app.css';
import './styles/frame.css';
import './styles/account.css';
import { StrictMode } from 'react';
import { createRoot } from 'react-dom/client';
import { currentWindowLabel, isDesktop } from './bridge/bridge';
import { isSubWindowLabel } from './bridge/windows';
import { finishMainBoot, finishSubWindowBoot, startBoot } from './boot/boot';
import './features';
import { applySkinOnLoad } from './theme/apply';
import { prepareSubWindowRoot, WindowRouter } from './views/WindowRouter';

function boot(): void {
  applySkinOnLoad();
  const startedAt = startBoot();
  const label = currentWindowLabel();
  const container = document.getElementById('root')!;

  const subWindow = isSubWindowLabel(label);
  if (subWindow) prepareSubWindowRoot(label);
  createRoot(container).render(
    <StrictMode>
      <WindowRouter label={label} />
    </StrictMode>,
  );
  void (subWindow ? finishSubWindowBoot() : finishMainBoot(startedAt));
}

// Inside the shell the page boots at once. In a browser it first loads the
// preview mocks that answer for the native side and the cloud.
if (isDesktop()) {
  boot();
} else {
  import('./preview/start')
    .then(({ startPreview }) => {
      startPreview();
      boot();
    })
    .catch((error) => console.error('浏览器预览模式启动失败', error));
}
