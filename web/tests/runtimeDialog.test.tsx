// The runtime download dialog's polling, with fake timers: a failed status
// call while a download runs is shown and polling goes on with back-off; a
// finished download or closing the dialog stops it; and when a press on its
// layer closes it.

import { act } from 'react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { RuntimeDownloadDialog } from '../src/runtime/RuntimeDownloadDialog';
import type { RuntimeDownloadStatus } from '../src/types';
import { host, root, useReactRoot } from './reactRoot';

const status = (over: Partial<RuntimeDownloadStatus>): RuntimeDownloadStatus => ({
  status: 'running',
  progress: 10,
  message: '下载中',
  runtimeDir: '/home/u/rvc-runtime',
  remoteReady: true,
  missingRemote: [],
  localReady: false,
  selectedVariant: 'cpu',
  ...over,
});

beforeEach(() => {
  vi.useFakeTimers();
});

afterEach(() => {
  vi.useRealTimers();
});

useReactRoot();

const text = (selector: string) => host.querySelector(selector)?.textContent ?? null;
const advance = async (ms: number) => {
  await act(async () => {
    await vi.advanceTimersByTimeAsync(ms);
  });
};

function mount(onProbe: () => Promise<RuntimeDownloadStatus>, onStatusChange = vi.fn()) {
  act(() =>
    root.render(
      <RuntimeDownloadDialog open onClose={() => {}} onProbe={onProbe} onStart={vi.fn()} onStatusChange={onStatusChange} onNotice={vi.fn()} />,
    ),
  );
  return onStatusChange;
}

describe('runtime download polling', () => {
  it('keeps polling through failed status calls, slower each time, and shows the failure', async () => {
    const answers: Array<RuntimeDownloadStatus | string> = [
      status({ progress: 10 }),
      '状态读取超时',
      '状态读取超时',
      status({ progress: 70 }),
      status({ status: 'succeeded', progress: 100, localReady: true, message: '完成' }),
    ];
    const times: number[] = [];
    const start = Date.now();
    const onProbe = vi.fn(async () => {
      times.push(Date.now() - start);
      const next = answers.shift() ?? status({ status: 'succeeded', localReady: true });
      if (typeof next === 'string') throw next;
      return next;
    });
    const changes = mount(onProbe);
    await advance(0);
    expect(text('.update-progress-value')).toBe('10%');

    await advance(1500); // first poll fails
    expect(text('.runtime-logs-error')).toBe('状态读取超时');
    expect(text('.update-progress-value')).toBe('10%');

    await advance(3000); // second failure, after 3 s
    await advance(6000); // back after 6 s: the download went on
    expect(text('.update-progress-value')).toBe('70%');
    expect(text('.runtime-logs-error')).toBeNull();

    await advance(1500); // normal pace again, and the end
    expect(text('.runtime-download-ok')).toBe('本地转换环境已就绪。');
    expect(times).toEqual([0, 1500, 4500, 10500, 12000]);

    await advance(60_000); // a finished download is not polled any more
    expect(onProbe).toHaveBeenCalledTimes(5);
    expect(changes.mock.calls.map(([s]) => s.progress)).toEqual([10, 70, 100]);
  });

  it('does not poll after a status call fails before any download is known to run', async () => {
    const onProbe = vi.fn(async () => {
      throw '网络不可用';
    });
    mount(onProbe);
    await advance(0);
    expect(text('.runtime-logs-error')).toBe('网络不可用');
    await advance(30_000);
    expect(onProbe).toHaveBeenCalledTimes(1);
  });

  it('stops polling when it closes', async () => {
    const onProbe = vi.fn(async () => status({ progress: 20 }));
    mount(onProbe);
    await advance(1500);
    expect(onProbe).toHaveBeenCalledTimes(2);
    act(() =>
      root.render(
        <RuntimeDownloadDialog open={false} onClose={() => {}} onProbe={onProbe} onStart={vi.fn()} onStatusChange={vi.fn()} onNotice={vi.fn()} />,
      ),
    );
    await advance(30_000);
    expect(onProbe).toHaveBeenCalledTimes(2);
    expect(host.innerHTML).toBe('');
  });
});

describe('the dialog layer', () => {
  // A press on the layer outside the dialog closes it in a page, unless work runs; in a window of
  // its own, and inside the dialog, a press never does.
  it.each([
    ['in a page, idle, on the layer', true, 'failed', '.modal-layer', 1],
    ['in a page, idle, inside the dialog', true, 'failed', '.modal-dialog', 0],
    ['in a page, while a download runs', true, 'running', '.modal-layer', 0],
    ['in its own window', false, 'failed', '.modal-layer', 0],
  ] as const)('%s', async (_name, inPage, state, target, closes) => {
    const onClose = vi.fn();
    act(() =>
      root.render(
        <RuntimeDownloadDialog
          open
          inPage={inPage}
          onClose={onClose}
          onProbe={async () => status({ status: state })}
          onStart={vi.fn()}
          onStatusChange={vi.fn()}
          onNotice={vi.fn()}
        />,
      ),
    );
    await advance(0);
    act(() => host.querySelector(target)!.dispatchEvent(new MouseEvent('mousedown', { bubbles: true })));
    expect(onClose).toHaveBeenCalledTimes(closes);
  });
});
