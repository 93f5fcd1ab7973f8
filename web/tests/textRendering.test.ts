// @vitest-environment node
// Server and file texts are rendered as text, never as HTML: nothing under
// src may set HTML from a string. This scan is part of the test command.

import { readdirSync, readFileSync, statSync } from 'node:fs';
import { join, relative } from 'node:path';
import { fileURLToPath } from 'node:url';
import { describe, expect, it } from 'vitest';

const HTML_SINKS = /dangerouslySetInnerHTML|\.(?:inner|outer)HTML\s*\+?=(?!=)|insertAdjacentHTML|document\.write(?:ln)?\s*\(|createContextualFragment/;

/** Lines of `text` that render a string as HTML, as "line: text". */
export function htmlSinks(text: string): string[] {
  return text
    .split('\n')
    .map((line, index) => [index + 1, line] as const)
    .filter(([, line]) => HTML_SINKS.test(line))
    .map(([number, line]) => `${number}: ${line.trim()}`);
}

function sourceFiles(folder: string): string[] {
  return readdirSync(folder).flatMap((name) => {
    const path = join(folder, name);
    if (statSync(path).isDirectory()) return sourceFiles(path);
    return /\.(tsx?|jsx?|mjs|html)$/.test(name) ? [path] : [];
  });
}

describe('no text is rendered as HTML', () => {
  it.each([
    ['<div dangerouslySetInnerHTML={{ __html: message }} />', true],
    ['node.innerHTML = text;', true],
    ['node.innerHTML += text;', true],
    ['el.outerHTML=text', true],
    ["el.insertAdjacentHTML('beforeend', text)", true],
    ['document.write(text)', true],
    ['range.createContextualFragment(text)', true],
    ['if (node.innerHTML === before) return;', false],
    ['node.textContent = text;', false],
  ])('the scan sees %s: %s', (line, found) => {
    expect(htmlSinks(line).length > 0).toBe(found);
  });

  it('finds no HTML sink in web/src', () => {
    const src = fileURLToPath(new URL('../src', import.meta.url));
    const found = sourceFiles(src).flatMap((file) =>
      htmlSinks(readFileSync(file, 'utf8')).map((hit) => `${relative(src, file)}:${hit}`),
    );
    expect(found).toEqual([]);
  });
});
