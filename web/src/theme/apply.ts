// Applying a colour theme and the interface skin to the document.

import { DEFAULT_SKIN_ID, DEFAULT_THEME_ID, THEMES, type SkinId, type ThemeEntry, type ThemeId } from './themes';

export function normalizeThemeId(id: unknown): ThemeId {
  const found = THEMES.find((theme) => theme.id === id);
  return found ? found.id : DEFAULT_THEME_ID;
}

export function themeById(id: unknown): ThemeEntry {
  const normalized = normalizeThemeId(id);
  return THEMES.find((theme) => theme.id === normalized)!;
}

export function applyTheme(id: unknown, root: HTMLElement = document.documentElement): ThemeId {
  const normalized = normalizeThemeId(id);
  if (normalized === DEFAULT_THEME_ID) root.removeAttribute('data-theme');
  else root.setAttribute('data-theme', normalized);
  return normalized;
}

/** Every stored skin ("player", the old "classic" and "flowlight", anything) shows as the player skin. */
export function normalizeSkin(_id?: unknown): SkinId {
  return DEFAULT_SKIN_ID;
}

/** A non-empty stored skin other than "player" is replaced by "player" at the next boot. */
export function isLegacySkin(id: unknown): boolean {
  return typeof id === 'string' && id !== '' && id !== DEFAULT_SKIN_ID;
}

export function applySkin(root: HTMLElement = document.documentElement): SkinId {
  root.setAttribute('data-skin', DEFAULT_SKIN_ID);
  root.classList.remove('skin-classic', 'skin-player', 'skin-flowlight');
  root.classList.add('skin-player');
  return DEFAULT_SKIN_ID;
}

/** Applied once when the module loads, unless a skin is already set. */
export function applySkinOnLoad(root: HTMLElement = document.documentElement): void {
  if (!root.hasAttribute('data-skin')) applySkin(root);
}

export function applyAppearance(config: { theme_id?: unknown; ui_skin?: unknown } | null | undefined): void {
  applyTheme(config?.theme_id);
  applySkin();
}
