// The interface font comes in many subsets by character range, each fetched the first time a
// character of its range is drawn. A table whose rows bring new characters would be laid out with
// a fallback font inside the click that shows it, and laid out again (and visibly change font)
// as each subset arrives. Fetching the subsets of a list's first screen when the list changes
// keeps that work away from the click.

/** Songs a first screen can show, with its overscan and some to spare. */
export const FIRST_SCREEN_SONGS = 40;

/** Starts fetching the font subsets `texts` need in the page's font; does nothing without the font loading API. */
export function loadGlyphs(texts: readonly string[]): void {
  if (typeof document === 'undefined' || !document.body) return;
  const fonts = document.fonts;
  if (!fonts || typeof fonts.load !== 'function') return;
  const text = [...new Set(texts.join(''))].join('');
  if (!text.trim()) return;
  const family = getComputedStyle(document.body).fontFamily;
  if (!family) return;
  void fonts.load(`16px ${family}`, text).catch(() => undefined);
}
