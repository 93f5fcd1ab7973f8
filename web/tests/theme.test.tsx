import { act } from 'react';
import { createRoot } from 'react-dom/client';
import { describe, expect, it } from 'vitest';
import { CLOUD_NOTICE_EVENT } from '../src/cloud/client';
import { applySkin, applyTheme, isLegacySkin, normalizeSkin } from '../src/theme/apply';
import { themeCss } from '../src/theme/themeCss';
import { THEMES, themeVariables } from '../src/theme/themes';
import { CloudNotice } from '../src/views/Notice';

(globalThis as unknown as { IS_REACT_ACT_ENVIRONMENT: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

describe('themes and skin', () => {
  it.each([
    ['quanmin', 'quanmin'],
    ['moravel', null],
    ['', null],
    [undefined, null],
    ['neon', null],
  ])('theme %j sets data-theme %j', (id, attribute) => {
    document.documentElement.setAttribute('data-theme', 'jiye');
    applyTheme(id);
    expect(document.documentElement.getAttribute('data-theme')).toBe(attribute);
  });

  it.each([
    ['player', 'player', false],
    ['classic', 'player', true],
    ['flowlight', 'player', true],
    ['', 'player', false],
    [undefined, 'player', false],
  ])('skin %j shows %j, legacy %j', (id, shown, legacy) => {
    expect(normalizeSkin(id)).toBe(shown);
    expect(isLegacySkin(id)).toBe(legacy);
  });

  it('replaces the old skin classes', () => {
    document.documentElement.classList.add('skin-classic');
    applySkin();
    expect(document.documentElement.className).toBe('skin-player');
    expect(document.documentElement.getAttribute('data-skin')).toBe('player');
  });

  it('generates one rule per theme with its 25 colours, the skin rules last', () => {
    const css = themeCss();
    for (const theme of THEMES) {
      const variables = themeVariables(theme.id);
      expect(Object.keys(variables)).toHaveLength(theme.id === 'jiye' ? 26 : 25);
      if (theme.id !== 'moravel') expect(css).toContain(`:root[data-theme="${theme.id}"] {`);
    }
    expect(css.indexOf(':root[data-skin="player"]')).toBeGreaterThan(css.indexOf(':root[data-theme="jiye"]'));
  });
});

describe('cloud notices', () => {
  it('renders the text of a notice, never its markup', async () => {
    const host = document.createElement('div');
    document.body.appendChild(host);
    const root = createRoot(host);
    await act(async () => root.render(<CloudNotice durationMs={1800} />));
    const hostile = '<img src=x onerror="window.__pwned=1">限流';
    await act(async () => {
      window.dispatchEvent(new CustomEvent(CLOUD_NOTICE_EVENT, { detail: { message: hostile } }));
    });
    expect(host.querySelector('img')).toBeNull();
    expect(host.textContent).toBe(hostile);
    await act(async () => root.unmount());
  });
});
