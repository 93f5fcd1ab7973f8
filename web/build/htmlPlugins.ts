// Build plugins of the interface:
// - the theme stylesheet, generated from the theme tables;
// - the HTML documents' inline parts: scripts bundled from src/inline (they run
//   before any module loads and get a CSP hash from the shell), shared inline
//   styles, the waveform bars and the version placeholder.

import { readFileSync } from 'node:fs';
import { fileURLToPath } from 'node:url';
import { build as esbuild } from 'esbuild';
import type { Plugin } from 'vite';
import { waveformBarHeight } from '../src/splash/splashCore';
import { themeCss } from '../src/theme/themeCss';
import { APP_VERSION, defines } from './settings';

const THEME_ID = 'virtual:moravel-theme.css';
const RESOLVED_THEME_ID = '\0virtual:moravel-theme.css';

export function themeCssPlugin(): Plugin {
  return {
    name: 'moravel-theme-css',
    resolveId: (id) => (id === THEME_ID ? RESOLVED_THEME_ID : null),
    load: (id) => (id === RESOLVED_THEME_ID ? themeCss() : null),
  };
}

const srcPath = (relative: string) => fileURLToPath(new URL(`../src/${relative}`, import.meta.url));

async function inlineScript(name: string): Promise<string> {
  const result = await esbuild({
    entryPoints: [srcPath(`inline/${name}.ts`)],
    bundle: true,
    write: false,
    format: 'iife',
    minify: true,
    target: 'es2020',
    define: defines(),
    legalComments: 'none',
  });
  return `<script>${result.outputFiles[0]!.text.trim()}</script>`;
}

export const WAVEFORM_BARS = 36;

export function waveformBars(): string {
  let html = '';
  for (let i = 0; i < WAVEFORM_BARS; i += 1) {
    html += `<span class="wave-bar" style="height:${waveformBarHeight(i).toFixed(2)}px;animation-delay:${(0.028 * i).toFixed(3)}s"></span>`;
  }
  return html;
}

/** The shell fills this per load; a browser ignores it. */
export const STYLE_NONCE = '__MORAVEL_STYLE_NONCE__';

export const VERSION_PLACEHOLDER = '__SPLASH_' + 'PKG_VERSION__';

export function htmlPartsPlugin(): Plugin {
  return {
    name: 'moravel-html-parts',
    async transformIndexHtml(html) {
      let out = html;
      for (const match of html.matchAll(/<!--moravel:script (\w+)-->/g)) {
        out = out.replace(match[0], await inlineScript(match[1]!));
      }
      out = out.replace(/<!--moravel:style ([\w-]+)-->/g, (_all, name: string) => {
        return `<style nonce="${STYLE_NONCE}">${readFileSync(srcPath(`styles/${name}.css`), 'utf8')}</style>`;
      });
      out = out.replace('<!--moravel:waveform-->', waveformBars());
      out = out.replaceAll(VERSION_PLACEHOLDER, APP_VERSION);
      return out;
    },
  };
}
