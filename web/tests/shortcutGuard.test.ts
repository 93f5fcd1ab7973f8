import { describe, expect, it } from 'vitest';
import { GUARD_FLAG, installGuard, keyVerdict, type KeyLike } from '../src/bridge/shortcutGuard';

const key = (k: string, mods: Partial<KeyLike> = {}): KeyLike => ({
  key: k,
  ctrlKey: false,
  metaKey: false,
  altKey: false,
  shiftKey: false,
  ...mods,
});
const ctrl = { ctrlKey: true };

describe('key verdicts of the application guard', () => {
  it.each([
    ['Ctrl+C', key('c', ctrl), 'allow'],
    ['Ctrl+Shift+C', key('C', { ...ctrl, shiftKey: true }), 'allow'],
    ['Cmd+V', key('v', { metaKey: true }), 'allow'],
    ['Ctrl+Z', key('z', ctrl), 'allow'],
    ['Ctrl+Alt+C is not an editing shortcut', key('c', { ...ctrl, altKey: true }), 'pass'],
    ['F5', key('F5'), 'block'],
    ['F5 by key code', key('Unidentified', { keyCode: 116 }), 'block'],
    ['Ctrl+R', key('r', ctrl), 'block'],
    ['Ctrl+Plus', key('+', ctrl), 'block'],
    ['Ctrl+Minus', key('-', ctrl), 'block'],
    ['Ctrl+0', key('0', ctrl), 'block'],
    ['Ctrl+numpad add', key('Unidentified', { ...ctrl, code: 'NumpadAdd' }), 'block'],
    ['Ctrl+Shift+I', key('I', { ...ctrl, shiftKey: true }), 'block'],
    ['F12', key('F12'), 'block'],
    ['Ctrl+N', key('n', ctrl), 'block'],
    ['Ctrl+P', key('p', ctrl), 'block'],
    ['Alt+Left', key('ArrowLeft', { altKey: true }), 'block'],
    ['Ctrl+Right', key('ArrowRight', ctrl), 'block'],
    ['plain letter', key('a'), 'pass'],
    ['plain Left', key('ArrowLeft'), 'pass'],
    ['Ctrl+B', key('b', ctrl), 'pass'],
  ])('%s', (_name, event, verdict) => {
    expect(keyVerdict(event, 'app')).toBe(verdict);
  });
});

describe('key verdicts of the splash guard', () => {
  it.each([
    ['F5', key('F5'), 'block'],
    ['Ctrl+W', key('w', ctrl), 'block'],
    ['Ctrl+N is left alone', key('n', ctrl), 'pass'],
    ['Ctrl+C is not special', key('c', ctrl), 'pass'],
    ['Alt+Left is left alone', key('ArrowLeft', { altKey: true }), 'pass'],
  ])('%s', (_name, event, verdict) => {
    expect(keyVerdict(event, 'splash')).toBe(verdict);
  });
});

describe('installed guard', () => {
  it('blocks context menus, Ctrl+wheel, drops and image drags once per document', () => {
    expect(installGuard(window, 'app')).toBe(true);
    expect(installGuard(window, 'app')).toBe(false);
    expect((window as unknown as Record<string, unknown>)[GUARD_FLAG]).toBe(true);

    document.body.innerHTML = '<input id="field"><a href="#x"><img id="pic"></a><p id="text">t</p>';
    const fire = (target: EventTarget, event: Event) => {
      target.dispatchEvent(event);
      return event.defaultPrevented;
    };
    const field = document.getElementById('field')!;
    expect(fire(field, new KeyboardEvent('keydown', { key: 'F5', bubbles: true, cancelable: true }))).toBe(true);
    expect(fire(field, new KeyboardEvent('keydown', { key: 'c', ctrlKey: true, bubbles: true, cancelable: true }))).toBe(false);
    expect(fire(document.body, new MouseEvent('contextmenu', { bubbles: true, cancelable: true }))).toBe(true);
    expect(fire(document.body, new WheelEvent('wheel', { ctrlKey: true, bubbles: true, cancelable: true }))).toBe(true);
    expect(fire(document.body, new WheelEvent('wheel', { bubbles: true, cancelable: true }))).toBe(false);
    expect(fire(document.body, new Event('drop', { bubbles: true, cancelable: true }))).toBe(true);
    expect(fire(document.getElementById('pic')!, new Event('dragstart', { bubbles: true, cancelable: true }))).toBe(true);
    expect(fire(document.getElementById('text')!, new Event('dragstart', { bubbles: true, cancelable: true }))).toBe(false);
  });
});
