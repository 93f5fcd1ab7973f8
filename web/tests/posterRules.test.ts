// The poster maker's pure rules and the inline-image helpers of its save path.

import { describe, expect, it } from 'vitest';
import { decodeDataUrl, sniffImageType, toBase64, withImageExtension } from '../src/bridge/imageData';
import type { PosterCapabilities, PosterTask } from '../src/cloud/types';
import {
  channelsOf,
  costOf,
  dateLabel,
  elapsedText,
  fitPreviewWindow,
  generateButtonText,
  mergeTask,
  overlayBarWidth,
  overlayCaption,
  overlayMessage,
  overlayTitle,
  placeStylePanel,
  posterBaseName,
  settleChannel,
  statusLabel,
  type BusyState,
} from '../src/poster/rules';

const task = (id: string, created_at: string, extra: Partial<PosterTask> = {}) => ({ id, created_at, ...extra }) as PosterTask;

describe('task merge', () => {
  it('puts the task first, drops its old copy and sorts newest first, stable among equal dates', () => {
    const list = [task('b', '2024-05-02T00:00:00Z'), task('a', '2024-05-01T00:00:00Z'), task('c', '2024-05-02T00:00:00Z')];
    const merged = mergeTask(list, task('a', '2024-05-03T00:00:00Z', { status: 'succeeded' }));
    expect(merged.map((entry) => entry.id)).toEqual(['a', 'b', 'c']);
    expect(merged[0].status).toBe('succeeded');
    // an equal date keeps the merged task ahead of the older entries
    expect(mergeTask(list, task('d', '2024-05-02T00:00:00Z')).map((entry) => entry.id)).toEqual(['d', 'b', 'c', 'a']);
    // unparsable dates sink to the end
    expect(mergeTask(list, task('e', 'not a date')).map((entry) => entry.id)).toEqual(['b', 'c', 'a', 'e']);
  });
});

describe('labels', () => {
  it.each([
    [0, '0s'],
    [42, '42s'],
    [59.9, '59s'],
    [60, '1:00'],
    [65, '1:05'],
    [3725, '62:05'],
  ])('elapsed %s s reads %s', (seconds, text) => {
    expect(elapsedText(seconds)).toBe(text);
  });

  it('dates a task in local time with two-digit fields, else names it a playlist picture', () => {
    const local = new Date(2024, 4, 21, 14, 3).toISOString();
    expect(dateLabel({ created_at: local })).toBe('05/21 14:03');
    expect(dateLabel({ created_at: 'yesterday' })).toBe('歌单图片');
    expect(dateLabel(null)).toBe('歌单图片');
  });

  it.each([
    ['succeeded', 100, '已完成'],
    ['failed', 40, '失败'],
    ['cancelled', 0, '已取消'],
    ['pending', 0, '排队中'],
    ['running', 140, '生成中 100%'],
    ['running', undefined, '生成中 0%'],
    ['unknown', 37, '37%'],
  ])('status %s at %s reads %s', (status, progress, text) => {
    expect(statusLabel({ status, progress: progress as number })).toBe(text);
  });
});

describe('progress texts while busy', () => {
  const state = (over: Partial<BusyState>): BusyState => ({ submitting: false, task: null, elapsed: 0, ...over });
  const running = (progress: number, message = '') => ({ status: 'running', progress, message });

  it.each([
    [state({ submitting: true }), '提交中…', '正在提交', '正在提交生成请求', '已等待 0s', null],
    [state({ task: { status: 'pending', progress: 0, message: '' }, elapsed: 7 }), '排队中 · 7s', '排队中', '任务已入队，请稍候', '已等待 7s', null],
    [state({ task: running(2), elapsed: 50 }), '生成中 · 50s', '正在生成', '生成时间较长，请再等一会', '已等待 50s', null],
    [state({ task: running(5, ' 绘制中 '), elapsed: 65 }), '生成中 5%', '正在生成', '绘制中', '5% · 1:05', 8],
    [state({ submitting: true, task: running(42), elapsed: 3 }), '生成中 42%', '正在生成', '请稍候', '42% · 3s', 42],
  ])('%j', (busy, button, title, message, caption, bar) => {
    expect([generateButtonText(busy, true), overlayTitle(busy), overlayMessage(busy), overlayCaption(busy), overlayBarWidth(busy)]).toEqual([
      button,
      title,
      message,
      caption,
      bar,
    ]);
  });

  it('reads "生成歌单" when not busy', () => {
    expect(generateButtonText(state({ task: running(50) }), false)).toBe('生成歌单');
  });
});

describe('channels and cost', () => {
  const caps = (over: Partial<PosterCapabilities>) => ({ available: true, credit_balance: 0, creditCost: 16, imageChannels: [], ...over }) as PosterCapabilities;

  it('offers the fallback channel "0" when the capabilities list none', () => {
    expect(channelsOf(null)).toEqual([{ id: 0, name: '默认渠道', isDefault: true }]);
    expect(settleChannel('', channelsOf(caps({ imageChannels: [] })))).toBe('0');
  });

  it('keeps a listed choice and otherwise takes the default, else the first', () => {
    const channels = [
      { id: 1, name: 'A', isDefault: false },
      { id: 2, name: 'B', isDefault: true },
    ];
    expect(settleChannel('1', channels)).toBe('1');
    expect(settleChannel('9', channels)).toBe('2');
    expect(settleChannel('', [{ id: 7, name: 'C', isDefault: false }])).toBe('7');
  });

  it('costs 16 without capabilities', () => {
    expect(costOf(null)).toBe(16);
    expect(costOf(caps({ creditCost: 20 }))).toBe(20);
  });
});

describe('style panel placement', () => {
  it.each([
    // room below: opens below, height limited to 280
    [{ top: 100, bottom: 140, left: 20 }, 1000, 900, { side: 'below', top: 146, height: 280, width: 400, left: 20 }],
    // 42% of a short window limits the height
    [{ top: 100, bottom: 140, left: 20 }, 1000, 500, { side: 'below', top: 146, height: 210, width: 400, left: 20 }],
    // little room below and more above: opens above, its bottom 6 over the trigger
    [{ top: 560, bottom: 600, left: 20 }, 1000, 660, { side: 'above', bottom: 106, height: 277, width: 400, left: 20 }],
    // below when room below reaches 120 even with more room above
    [{ top: 400, bottom: 440, left: 20 }, 1000, 568, { side: 'below', top: 446, height: 120, width: 400, left: 20 }],
    // never lower than 120 even when both sides are cramped
    [{ top: 60, bottom: 100, left: 20 }, 1000, 200, { side: 'below', top: 106, height: 120, width: 400, left: 20 }],
    // pushed left to end 8 before the right edge, then right to start 8 in
    [{ top: 100, bottom: 140, left: 900 }, 1000, 900, { side: 'below', top: 146, height: 280, width: 400, left: 592 }],
    [{ top: 100, bottom: 140, left: 0 }, 300, 900, { side: 'below', top: 146, height: 280, width: 360, left: 8 }],
  ])('trigger %j in %s x %s', (trigger, width, height, expected) => {
    expect(placeStylePanel(trigger, width, height)).toEqual(expected);
  });
});

describe('preview window size', () => {
  it.each([
    [3000, 1000, 1920, 1040, { width: 1280, height: 473 }],
    [1024, 1024, 1920, 1040, { width: 890, height: 936 }],
    [1024, 1536, undefined, undefined, { width: 449, height: 720 }],
    [100, 50, 1920, 1040, { width: 280, height: 246 }],
  ])('%s x %s on %s x %s', (width, height, availWidth, availHeight, expected) => {
    expect(fitPreviewWindow(width, height, availWidth, availHeight)).toEqual(expected);
  });
});

describe('saved image', () => {
  const bytes = (...values: number[]) => Uint8Array.from(values);
  const text = (value: string) => new TextEncoder().encode(value);

  it.each([
    [bytes(0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 0), 'png'],
    [bytes(0xff, 0xd8, 0xff, 0xe0), 'jpg'],
    [text('RIFF\u0000\u0000\u0000\u0000WEBPVP8 '), 'webp'],
    [text('GIF89a..'), 'gif'],
    [text('\uFEFF<?xml version="1.0"?>\n<!-- x -->\n<svg xmlns="http://www.w3.org/2000/svg"/>'), 'svg'],
    [text('<html><body>svg</body></html>'), null],
    [text('not an image'), null],
    [bytes(), null],
  ])('sniffs %#', (data, extension) => {
    expect(sniffImageType(data)?.extension ?? null).toBe(extension);
  });

  it('decodes base64 and percent-encoded data URLs, byte for byte', () => {
    expect(decodeDataUrl('data:image/png;base64,iVBORw0KGgo=')).toEqual(bytes(0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a));
    expect(decodeDataUrl('data:image/svg+xml;charset=utf-8,%3Csvg%3E%E6%AD%8C%FF')).toEqual(
      Uint8Array.from([...text('<svg>歌'), 0xff]),
    );
    expect([...decodeDataUrl('data:,歌 %')!]).toEqual([...text('歌 %')]);
    expect(decodeDataUrl('https://example.com/a.png')).toBeNull();
    expect(decodeDataUrl('data:image/png;base64,%%%')).toBeNull();
  });

  it('round-trips large images through base64', () => {
    // more than two of the encoder's chunks, ending on a partial group
    const large = Uint8Array.from({ length: 70_001 }, (_, index) => (index * 31) % 256);
    const back = decodeDataUrl(`data:application/octet-stream;base64,${toBase64(large)}`)!;
    expect(Buffer.from(back).equals(Buffer.from(large))).toBe(true);
  });

  it('names the file after its real type', () => {
    const svg = sniffImageType(text('<svg/>'))!;
    expect(withImageExtension(posterBaseName('0123456789abcdef'), svg)).toBe('Moravel歌单-01234567.svg');
    expect(withImageExtension('poster.PNG', svg)).toBe('poster.svg');
    expect(withImageExtension('a.b', svg)).toBe('a.b.svg');
    expect(posterBaseName('')).toBe('Moravel歌单-playlist');
  });
});
