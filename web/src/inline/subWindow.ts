// Inline in index.html: a sub-window never shows the boot screen.
import { shellHost } from '../bridge/shell';
import { BOOT_SCREEN_LABELS } from '../bridge/windows';

const shell = shellHost();
const label = shell ? shell.label() : 'main';
if (!(BOOT_SCREEN_LABELS as readonly string[]).includes(label)) {
  document.getElementById('boot-screen')?.remove();
  document.documentElement.classList.add('app-window-root');
  const markBody = () => document.body.classList.add('app-window-root');
  if (document.body) markBody();
  else document.addEventListener('DOMContentLoaded', markBody, { once: true });
}
