// Inline in index.html: the boot screen follows the start-up progress.
import { clampProgress, EVENTS } from '../bridge/events';
import { shellHost } from '../bridge/shell';

const shell = shellHost();
if (shell) {
  shell
    .listen(EVENTS.startupProgress, (payload) => {
      const data = (payload ?? {}) as { progress?: unknown; message?: unknown };
      const bar = document.getElementById('boot-bar');
      const status = document.getElementById('boot-status');
      if (bar && typeof data.progress === 'number') bar.style.width = `${clampProgress(data.progress)}%`;
      if (status && typeof data.message === 'string' && data.message) status.textContent = data.message;
    })
    .catch(() => {});
}
