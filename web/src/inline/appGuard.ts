// Inline in index.html: the shortcut guard, before any module loads.
import { hasShell } from '../bridge/shell';
import { installGuard } from '../bridge/shortcutGuard';

if (hasShell()) installGuard(window, 'app');
