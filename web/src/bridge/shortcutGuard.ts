// Switches off the browser's own shortcuts inside the desktop shell (reload,
// zoom, developer tools, new windows, history navigation, file drops) while
// leaving the editing shortcuts alone. This module has no imports: the build
// also inlines it into the HTML documents so it runs before any module loads.

export const GUARD_FLAG = '__moravelBrowserShortcutGuard__';

export type GuardProfile = 'app' | 'splash';

export interface KeyLike {
  key: string;
  code?: string;
  keyCode?: number;
  ctrlKey: boolean;
  metaKey: boolean;
  altKey: boolean;
  shiftKey: boolean;
}

const EDITING_KEYS = ['a', 'c', 'v', 'x', 'z', 'y'];
const ZOOM_KEYS = ['=', '+', '-', '_', '0'];
const APP_MOD_KEYS = ['n', 't', 'w', 'p', 'u', 'h', 'j', 'd', 'l'];
const SPLASH_MOD_KEYS = ['p', 'u', 'w'];
const DEVTOOLS_KEYS = ['i', 'j', 'k'];
const NUMPAD_CODES = ['NumpadAdd', 'NumpadSubtract', 'Numpad0'];
const NUMPAD_KEY_CODES = [107, 109, 96];

/** Whether a key press is blocked ("allow" lets editing shortcuts through before any other test). */
export function keyVerdict(event: KeyLike, profile: GuardProfile = 'app'): 'allow' | 'block' | 'pass' {
  const key = (event.key || '').toLowerCase();
  const mod = event.ctrlKey || event.metaKey;
  if (profile === 'app' && mod && !event.altKey && EDITING_KEYS.includes(key)) return 'allow';
  if (key === 'f5' || event.keyCode === 116) return 'block';
  if (key === 'f12' || event.keyCode === 123) return 'block';
  if (mod && key === 'r') return 'block';
  if (mod && ZOOM_KEYS.includes(key)) return 'block';
  if (profile === 'splash') {
    return mod && !event.altKey && SPLASH_MOD_KEYS.includes(key) ? 'block' : 'pass';
  }
  if (mod && (NUMPAD_CODES.includes(event.code || '') || NUMPAD_KEY_CODES.includes(event.keyCode ?? -1))) {
    return 'block';
  }
  if (mod && !event.altKey && APP_MOD_KEYS.includes(key)) return 'block';
  if (mod && event.shiftKey && !event.altKey && DEVTOOLS_KEYS.includes(key)) return 'block';
  if ((event.altKey || mod) && (key === 'arrowleft' || key === 'arrowright')) return 'block';
  return 'pass';
}

/** A drag start on an image or a link, or inside one, is blocked. */
export function isBlockedDragTarget(target: unknown): boolean {
  const element = target as { closest?: (selector: string) => unknown } | null;
  return !!element && typeof element.closest === 'function' && !!element.closest('img, a');
}

function stop(event: Event): void {
  event.preventDefault();
  event.stopPropagation();
}

/** Installs the guard once per document; returns false when it was already there. */
export function installGuard(target: Window, profile: GuardProfile = 'app'): boolean {
  const flags = target as unknown as Record<string, unknown>;
  if (flags[GUARD_FLAG]) return false;
  flags[GUARD_FLAG] = true;
  const options = { capture: true, passive: false };
  target.addEventListener(
    'keydown',
    (event) => {
      if (keyVerdict(event, profile) === 'block') stop(event);
    },
    options,
  );
  target.addEventListener('contextmenu', stop, options);
  target.addEventListener(
    'wheel',
    (event) => {
      if (event.ctrlKey || event.metaKey) stop(event);
    },
    options,
  );
  target.addEventListener('dragover', stop, options);
  target.addEventListener('drop', stop, options);
  if (profile === 'app') {
    target.addEventListener(
      'dragstart',
      (event) => {
        if (isBlockedDragTarget(event.target)) stop(event);
      },
      options,
    );
  }
  return true;
}
