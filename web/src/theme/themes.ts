// The colour themes and the interface skin, as data. The stylesheet's theme
// rules are generated from these tables (themeCss.ts) at build time, and the
// tests compare the browser's computed variables against the same tables.

export type ThemeId = 'moravel' | 'quanmin' | 'midnight' | 'sunset' | 'violet' | 'jiye';

export interface ThemePreview {
  sidebar: string;
  accent: string;
  panel: string;
}

export interface ThemeEntry {
  id: ThemeId;
  name: string;
  description: string;
  preview: ThemePreview;
}

export const DEFAULT_THEME_ID: ThemeId = 'moravel';

/** In picker order. */
export const THEMES: readonly ThemeEntry[] = [
  {
    id: 'moravel',
    name: 'Moravel青绿',
    description: '默认品牌色，清爽偏绿',
    preview: { sidebar: 'oklch(0.25 0.035 165)', accent: 'oklch(0.72 0.18 160)', panel: 'oklch(0.992 0.005 155)' },
  },
  {
    id: 'quanmin',
    name: '珊瑚红',
    description: '深棕灰侧栏 + 珊瑚红强调',
    preview: { sidebar: '#3a3533', accent: '#e74c3c', panel: '#ffffff' },
  },
  {
    id: 'midnight',
    name: '午夜蓝',
    description: '深蓝侧栏 + 天蓝强调',
    preview: { sidebar: 'oklch(0.22 0.04 250)', accent: 'oklch(0.68 0.14 235)', panel: 'oklch(0.99 0.005 240)' },
  },
  {
    id: 'sunset',
    name: '暖阳橙',
    description: '暖深侧栏 + 柔和橙强调',
    preview: { sidebar: 'oklch(0.24 0.03 50)', accent: 'oklch(0.72 0.16 50)', panel: 'oklch(0.99 0.01 70)' },
  },
  {
    id: 'violet',
    name: '雾紫',
    description: '紫灰侧栏 + 薰衣草紫强调',
    preview: { sidebar: 'oklch(0.24 0.04 300)', accent: 'oklch(0.68 0.14 310)', panel: 'oklch(0.99 0.01 300)' },
  },
  {
    id: 'jiye',
    name: '极夜黑',
    description: '纯黑暗色模式，极致沉浸与护眼',
    preview: { sidebar: '#121212', accent: 'oklch(0.72 0.18 160)', panel: '#1E1E1E' },
  },
];

const PANEL_12 = 'color-mix(in srgb, var(--panel) 12%, transparent)';

/** The colour variables each theme sets, in the order moravel, quanmin, midnight, sunset, violet, jiye. */
const COLOUR_ROWS: ReadonlyArray<readonly [string, readonly [string, string, string, string, string, string]]> = [
  ['--accent', ['oklch(.72 .18 160)', '#e74c3c', 'oklch(.68 .14 235)', 'oklch(.72 .16 50)', 'oklch(.68 .14 310)', 'oklch(.72 .18 160)']],
  ['--accent-strong', ['oklch(.58 .16 162)', '#c0392b', 'oklch(.54 .14 238)', 'oklch(.58 .15 48)', 'oklch(.54 .13 308)', 'oklch(.62 .16 162)']],
  ['--accent-soft', ['oklch(.91 .08 158)', '#fdecea', 'oklch(.92 .04 235)', 'oklch(.93 .05 55)', 'oklch(.93 .04 310)', 'oklch(.32 .06 160)']],
  ['--accent-mist', ['oklch(.97 .026 158)', '#fff5f4', 'oklch(.97 .02 235)', 'oklch(.97 .025 55)', 'oklch(.97 .02 310)', 'oklch(.26 .03 160)']],
  ['--sidebar', ['oklch(.25 .035 165)', '#3a3533', 'oklch(.22 .04 250)', 'oklch(.24 .03 50)', 'oklch(.24 .04 300)', '#121212']],
  ['--sidebar-deep', ['oklch(.19 .032 165)', '#2f2b29', 'oklch(.17 .035 250)', 'oklch(.18 .028 50)', 'oklch(.18 .035 300)', '#0a0a0a']],
  ['--stage', ['oklch(.24 .026 165)', '#2c2826', 'oklch(.21 .03 250)', 'oklch(.23 .026 50)', 'oklch(.22 .03 300)', '#1a1a1a']],
  ['--stage-deep', ['oklch(.19 .024 165)', '#221f1e', 'oklch(.16 .028 250)', 'oklch(.17 .024 50)', 'oklch(.17 .028 300)', '#121212']],
  ['--stage-soft', ['oklch(.3 .028 165)', '#3f3a37', 'oklch(.28 .032 250)', 'oklch(.3 .03 50)', 'oklch(.29 .032 300)', '#252525']],
  ['--stage-field', ['oklch(.37 .03 165)', '#4a4441', 'oklch(.34 .034 250)', 'oklch(.36 .032 50)', 'oklch(.35 .034 300)', '#2e2e2e']],
  ['--stage-line', [PANEL_12, PANEL_12, PANEL_12, PANEL_12, PANEL_12, 'rgba(255, 255, 255, .08)']],
  ['--stage-text', ['oklch(.95 .008 155)', '#f5f2f0', 'oklch(.96 .01 240)', 'oklch(.96 .01 70)', 'oklch(.96 .01 300)', '#f5f5f5']],
  ['--stage-muted', ['oklch(.78 .012 155)', '#b8b2ae', 'oklch(.78 .02 240)', 'oklch(.78 .015 70)', 'oklch(.78 .02 300)', '#a3a3a3']],
  ['--text', ['oklch(.31 .014 165)', '#333333', 'oklch(.3 .02 250)', 'oklch(.32 .02 50)', 'oklch(.3 .02 300)', '#e8e8e8']],
  ['--muted', ['oklch(.58 .015 165)', '#8a8a8a', 'oklch(.55 .02 250)', 'oklch(.56 .02 50)', 'oklch(.55 .02 300)', '#9a9a9a']],
  ['--line', ['oklch(.91 .01 155)', '#ececec', 'oklch(.91 .01 240)', 'oklch(.91 .015 70)', 'oklch(.91 .01 300)', '#333333']],
  ['--surface', ['oklch(.97 .008 155)', '#f7f7f7', 'oklch(.97 .008 240)', 'oklch(.97 .012 70)', 'oklch(.97 .01 300)', '#252525']],
  ['--panel', ['oklch(.992 .005 155)', '#ffffff', 'oklch(.99 .005 240)', 'oklch(.99 .01 70)', 'oklch(.99 .01 300)', '#1e1e1e']],
  ['--white', ['var(--panel)', 'var(--panel)', 'var(--panel)', 'var(--panel)', 'var(--panel)', '#ffffff']],
  ['--danger', ['oklch(.62 .2 28)', '#b83228', 'oklch(.62 .2 28)', 'oklch(.58 .18 25)', 'oklch(.62 .2 28)', 'oklch(.62 .2 28)']],
  ['--danger-strong', ['oklch(.54 .18 28)', '#96261e', 'oklch(.54 .18 28)', 'oklch(.5 .16 25)', 'oklch(.54 .18 28)', 'oklch(.54 .18 28)']],
  ['--danger-soft', ['oklch(.96 .04 28)', '#fdecea', 'oklch(.96 .04 28)', 'oklch(.96 .04 30)', 'oklch(.96 .04 28)', 'oklch(.28 .06 28)']],
  ['--heat', ['oklch(.66 .18 45)', '#e67e22', 'oklch(.68 .14 55)', 'oklch(.7 .16 45)', 'oklch(.68 .14 40)', 'oklch(.66 .18 45)']],
  ['--success', ['oklch(.62 .15 150)', '#27ae60', 'oklch(.62 .12 160)', 'oklch(.62 .12 150)', 'oklch(.62 .12 160)', 'oklch(.62 .15 150)']],
  ['--app-bg', ['oklch(.94 .012 155)', '#f0f0f0', 'oklch(.94 .01 240)', 'oklch(.95 .015 70)', 'oklch(.94 .012 300)', '#181818']],
];

const THEME_ORDER: readonly ThemeId[] = ['moravel', 'quanmin', 'midnight', 'sunset', 'violet', 'jiye'];

/** The 25 colour variables of a theme (jiye adds its scrollbar thumb). */
export function themeVariables(id: ThemeId): Record<string, string> {
  const column = THEME_ORDER.indexOf(id);
  const variables: Record<string, string> = {};
  for (const [name, values] of COLOUR_ROWS) variables[name] = values[column]!;
  if (id === 'jiye') variables['--scrollbar-thumb'] = 'color-mix(in srgb, var(--muted) 55%, transparent)';
  return variables;
}

/** Variables the root sets for every theme. */
export const COMMON_VARIABLES: Record<string, string> = {
  '--scrollbar-size': '8px',
  '--scrollbar-track': 'transparent',
  '--scrollbar-thumb': 'color-mix(in srgb, var(--muted) 42%, transparent)',
  '--scrollbar-thumb-hover': 'color-mix(in srgb, var(--accent) 48%, var(--muted))',
  '--scrollbar-thumb-active': 'color-mix(in srgb, var(--accent) 62%, var(--muted))',
  // Error texts: the theme's danger drawn toward its text colour, so that they stay red yet read at
  // 4.5:1 on the panels, surfaces and danger-soft fields of light and dark themes alike
  // (--danger itself is a fill colour: buttons, dots, the failed row's bar).
  '--danger-text': 'color-mix(in srgb, var(--danger) 70%, var(--text))',
  // the same on the stage's dark fields, drawn toward the stage's text
  '--stage-danger-text': 'color-mix(in srgb, var(--danger) 45%, var(--stage-text))',
  '--font-sans':
    "'Noto Sans SC Variable', 'Noto Sans SC', 'Segoe UI Variable Text', 'Segoe UI', system-ui, sans-serif",
  '--font-mono': "'Cascadia Mono', 'Cascadia Code', Consolas, 'SF Mono', 'Courier New', monospace",
};

export type SkinId = 'player';

export interface SkinEntry {
  id: SkinId;
  name: string;
  tagline: string;
  description: string;
  preview: { stage: string; panel: string; accent: string };
}

export const DEFAULT_SKIN_ID: SkinId = 'player';

export const SKINS: readonly SkinEntry[] = [
  {
    id: 'player',
    name: '播放器',
    tagline: '曲库 · 试听 · 舞台',
    description: '音乐 App 式主路径与微交互，对标主流播放器节奏',
    preview: { stage: '#12141a', panel: '#f4f5f8', accent: '#1db954' },
  },
];

/** The player skin's variables, and what it sets instead under jiye. */
export const SKIN_VARIABLES: Record<string, string> = {
  '--panel': '#f8f9fa',
  '--surface': '#f4f5f6',
  '--line': 'color-mix(in srgb, var(--text) 10%, var(--panel))',
  '--player-radius-sm': '8px',
  '--player-radius-md': '12px',
  '--player-radius-lg': '16px',
  '--player-motion-fast': '.15s',
  '--player-motion-base': '.2s',
  '--player-motion-slow': '.25s',
  '--player-ease': 'cubic-bezier(.22, 1, .36, 1)',
  '--player-row-h': '48px',
  '--player-icon-stroke': '1.75',
  '--player-surface-elevated': 'color-mix(in srgb, var(--panel) 92%, var(--accent-mist))',
};

export const SKIN_JIYE_VARIABLES: Record<string, string> = {
  '--panel': '#1e1e1e',
  '--surface': '#252525',
  '--line': 'rgba(255, 255, 255, .1)',
  '--player-surface-elevated': '#2a2a2a',
};
