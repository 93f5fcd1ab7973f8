// Generates the theme and skin rules of the stylesheet from the tables in
// themes.ts. The build serves the result as a virtual CSS module.

import { COMMON_VARIABLES, SKIN_JIYE_VARIABLES, SKIN_VARIABLES, THEMES, themeVariables, DEFAULT_THEME_ID } from './themes';

function block(selector: string, variables: Record<string, string>, extra: string[] = []): string {
  const lines = Object.entries(variables).map(([name, value]) => `  ${name}: ${value};`);
  return `${selector} {\n${[...lines, ...extra.map((line) => `  ${line}`)].join('\n')}\n}\n`;
}

export function themeCss(): string {
  const parts = [
    block(':root', { ...COMMON_VARIABLES, ...themeVariables(DEFAULT_THEME_ID) }, [
      'color: var(--text);',
      'background: var(--app-bg);',
      'font-family: var(--font-sans);',
      'scrollbar-width: thin;',
      'scrollbar-color: var(--scrollbar-thumb) var(--scrollbar-track);',
    ]),
  ];
  for (const theme of THEMES) {
    if (theme.id === DEFAULT_THEME_ID) continue;
    parts.push(block(`:root[data-theme="${theme.id}"]`, themeVariables(theme.id)));
  }
  // The skin comes after the themes so its panel, surface and line win.
  parts.push(block(':root[data-skin="player"]', SKIN_VARIABLES));
  parts.push(block(':root[data-skin="player"][data-theme="jiye"]', SKIN_JIYE_VARIABLES));
  parts.push(
    [
      '::-webkit-scrollbar { width: var(--scrollbar-size); height: var(--scrollbar-size); }',
      '::-webkit-scrollbar-track { background: var(--scrollbar-track); }',
      '::-webkit-scrollbar-thumb { background: var(--scrollbar-thumb); border-radius: 999px; }',
      '::-webkit-scrollbar-thumb:hover { background: var(--scrollbar-thumb-hover); }',
      '::-webkit-scrollbar-thumb:active { background: var(--scrollbar-thumb-active); }',
      '',
    ].join('\n'),
  );
  return parts.join('\n');
}
