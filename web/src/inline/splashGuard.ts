// Inline in splashscreen.html: the splash page's own shortcut guard.
import { hasShell } from '../bridge/shell';
import { installGuard } from '../bridge/shortcutGuard';

if (hasShell()) installGuard(window, 'splash');
