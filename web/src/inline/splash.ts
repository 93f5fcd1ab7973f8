// Inline in splashscreen.html: progress bar, status line and version label.
import { EVENTS } from '../bridge/events';
import { shellHost } from '../bridge/shell';
import { startSplash, versionLabel } from '../splash/splashCore';

const stage = document.getElementById('splash-stage');
const bar = document.getElementById('splash-bar');
const status = document.getElementById('splash-status');
const version = document.getElementById('splash-version');
let fadeTimer: ReturnType<typeof setTimeout> | undefined;

const controller = startSplash({
  setProgress(value) {
    if (bar) bar.style.width = `${value}%`;
    stage?.setAttribute('aria-valuenow', String(Math.round(value)));
  },
  setMessage(message) {
    if (!status) return;
    status.classList.add('is-fading');
    clearTimeout(fadeTimer);
    fadeTimer = setTimeout(() => {
      status.textContent = message;
      status.classList.remove('is-fading');
    }, 80);
  },
});
window.addEventListener('pagehide', () => controller.stop());

const shell = shellHost();
if (shell) {
  shell.listen(EVENTS.startupProgress, (payload) => controller.onProgress(payload)).catch(() => {});
}

if (version) {
  const initial = version.textContent ?? '';
  version.textContent = versionLabel(version.dataset.version) ?? initial;
  if (shell) {
    shell
      .call('app.version', {})
      .then((answer) => {
        const label = versionLabel(typeof answer === 'string' ? answer : '');
        if (label) version.textContent = label;
      })
      .catch(() => {});
  }
}
