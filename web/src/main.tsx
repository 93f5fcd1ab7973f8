// The interface's one script module: every window but the splash loads it.

import '@fontsource-variable/noto-sans-sc';
import 'virtual:moravel-theme.css';
import './styles/app.css';
import './styles/frame.css';
import './styles/account.css';
import { StrictMode } from 'react';
import { createRoot } from 'react-dom/client';
import { currentWindowLabel } from './bridge/bridge';
import { isSubWindowLabel } from './bridge/windows';
import { finishMainBoot, finishSubWindowBoot, startBoot } from './boot/boot';
import './features';
import { installPreviewTestHooks } from './preview/testHooks';
import { applySkinOnLoad } from './theme/apply';
import { prepareSubWindowRoot, WindowRouter } from './views/WindowRouter';

declare const __PREVIEW_TEST_HOOKS__: boolean;

if (__PREVIEW_TEST_HOOKS__) installPreviewTestHooks();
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
