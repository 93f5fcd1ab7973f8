// Error lines scroll into view when they appear or change, and only then:
// the observer's choice of alerts from the page's mutations, in jsdom.

import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { installAlertReveal } from '../src/ui/revealAlerts';

let revealed: string[];
let stop: () => void;
let root: HTMLElement;

beforeEach(() => {
  revealed = [];
  Element.prototype.scrollIntoView = vi.fn(function (this: Element) {
    revealed.push(this.id);
  });
  root = document.createElement('div');
  root.innerHTML = `
    <div id="body">
      <p id="old" role="alert">先前的错误</p>
      <p id="feedback" role="status">已保存</p>
      <span id="plain">普通文字</span>
    </div>`;
  document.body.append(root);
  stop = installAlertReveal(root);
});

afterEach(() => {
  stop();
  root.remove();
  delete (Element.prototype as Partial<Element>).scrollIntoView;
});

const settle = () => new Promise((resolve) => setTimeout(resolve, 0));
const el = (id: string) => root.querySelector(`#${id}`)!;

describe('revealing error lines', () => {
  const cases: [string, () => void, string[]][] = [
    [
      'an error line that appears',
      () => el('body').insertAdjacentHTML('beforeend', '<p id="new" role="alert">请先配置本地歌单目录</p>'),
      ['new'],
    ],
    [
      'an error inside a panel that appears',
      () => el('body').insertAdjacentHTML('beforeend', '<section id="panel"><p id="inner" role="alert">失败</p></section>'),
      ['inner'],
    ],
    ['an error line whose text changes', () => (el('old').firstChild!.nodeValue = '新的错误'), ['old']],
    ['an error line whose text is replaced', () => (el('old').textContent = '另一个错误'), ['old']],
    ['a line that becomes an error', () => el('feedback').setAttribute('role', 'alert'), ['feedback']],
    ['a panel opened beside a shown error', () => el('body').insertAdjacentHTML('beforeend', '<div>高级设置</div>'), []],
    ['a change of plain text', () => (el('plain').textContent = '别的文字'), []],
    ['an error line left empty', () => el('body').insertAdjacentHTML('beforeend', '<p role="alert"> </p>'), []],
  ];
  it.each(cases)('%s', async (_name, change, expected) => {
    change();
    await settle();
    expect(revealed).toEqual(expected);
  });
});
