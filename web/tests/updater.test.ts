// The updater bridge of a page: percent while downloading, the progress events,
// error text extraction, and install against a stand-in shell (the handle,
// a lost handle, failures).

import { afterEach, describe, expect, it } from 'vitest';
import {
  checkForUpdate,
  downloadPercent,
  errorText,
  installUpdate,
  progressReporter,
  resetUpdateHandle,
  updateHandle,
  type UpdateProgress,
} from '../src/update/updater';
import { applyUpdateStateEvent } from '../src/update/UpdateWindow';
import { installFakeShell, type FakeShell } from './fakeShell';

let shell: FakeShell | null = null;
afterEach(() => {
  shell?.remove();
  shell = null;
  resetUpdateHandle();
});

const offer = { version: '1.1.27', currentVersion: '1.1.26', date: null, body: 'notes', url: 'https://x/p', signature: 's' };

describe('update progress', () => {
  it('computes the percent: null without a size or with size 0, at most 99', () => {
    const cases: Array<[number, number | null, number | null]> = [
      [10, null, null],
      [10, 0, null],
      [0, 200, 0],
      [101, 200, 51],
      [199, 200, 99],
      [200, 200, 99],
      [300, 200, 99],
    ];
    for (const [done, total, percent] of cases) expect(downloadPercent(done, total)).toBe(percent);
  });

  it('folds Started, Progress and Finished into reports', () => {
    const reports: UpdateProgress[] = [];
    const on = progressReporter((p) => reports.push(p));
    on({ event: 'Started', data: { contentLength: 1000 } });
    on({ event: 'Progress', data: { chunkLength: 400 } });
    on({ event: 'Progress', data: { chunkLength: 600 } });
    on({ event: 'Finished', data: {} });
    expect(reports.map((r) => [r.phase, r.downloadedBytes, r.percent])).toEqual([
      ['downloading', 0, 0],
      ['downloading', 400, 40],
      ['downloading', 1000, 99],
      ['installing', 1000, 100],
    ]);
    const unknown: UpdateProgress[] = [];
    const other = progressReporter((p) => unknown.push(p));
    other({ event: 'Started', data: { contentLength: null } });
    other({ event: 'Progress', data: { chunkLength: 5 } });
    expect(unknown.map((r) => [r.totalBytes, r.percent])).toEqual([[null, null], [null, null]]);
  });
});

describe('error text extraction', () => {
  it('takes a message, text, message or error field, or JSON; else the fallback', () => {
    const cases: Array<[unknown, string]> = [
      [new Error('坏了'), '坏了'],
      [new Error('  '), 'F'],
      ['签名无效', '签名无效'],
      ['   ', 'F'],
      [{ message: 'm', error: 'e' }, 'm'],
      [{ message: ' ', error: 'e' }, 'e'],
      [{ code: 3 }, '{"code":3}'],
      [{}, 'F'],
      [null, 'F'],
      [42, 'F'],
    ];
    for (const [value, text] of cases) expect(errorText(value, 'F')).toBe(text);
  });
});

describe('install through the shell', () => {
  it('installs the handle of the last check and reports progress', async () => {
    shell = installFakeShell('update');
    shell.operations['updater.check'] = () => offer;
    shell.operations['updater.downloadAndInstall'] = (args) => {
      const onEvent = args.onEvent as (e: unknown) => void;
      onEvent({ event: 'Started', data: { contentLength: 10 } });
      onEvent({ event: 'Progress', data: { chunkLength: 10 } });
      onEvent({ event: 'Finished', data: {} });
      return null;
    };
    expect(await checkForUpdate()).toEqual({ version: '1.1.27', currentVersion: '1.1.26', date: null, body: 'notes' });
    const seen: string[] = [];
    await installUpdate((p) => seen.push(`${p.phase}:${p.percent}`));
    expect(seen).toEqual(['downloading:0', 'downloading:99', 'installing:100']);
    const installCall = shell.calls.find((c) => c.name === 'updater.downloadAndInstall');
    expect((installCall?.args as { update: unknown }).update).toEqual(offer);
  });

  it('checks first without a handle, fails when nothing is offered, and drops the handle on a failure', async () => {
    shell = installFakeShell('update');
    shell.operations['updater.check'] = () => null;
    await expect(installUpdate(() => {})).rejects.toThrow('未发现可用更新，请重新检查');
    expect(shell.names('call')).toEqual(['updater.check']);

    shell.operations['updater.check'] = () => offer;
    shell.operations['updater.downloadAndInstall'] = () => {
      throw '更新包签名校验失败：文件内容与签名不符';
    };
    await checkForUpdate();
    await expect(installUpdate(() => {})).rejects.toThrow('更新包签名校验失败：文件内容与签名不符');
    expect(updateHandle()).toBeNull();
    shell.operations['updater.downloadAndInstall'] = () => {
      throw { nothing: '' };
    };
    await expect(installUpdate(() => {})).rejects.toThrow('{"nothing":""}');
  });

  it('refuses in browser preview mode', async () => {
    await expect(installUpdate(() => {})).rejects.toThrow('浏览器预览不支持软件更新');
    expect(await checkForUpdate()).toBeNull();
  });
});

describe('update window state events', () => {
  it('takes update and progress when present (also null), status when not empty, error when present', () => {
    const start = { update: null, status: 'checking' as const, progress: null, error: 'old' };
    expect(applyUpdateStateEvent(start, { update: offer, status: 'available' })).toMatchObject({ update: offer, status: 'available', error: 'old' });
    expect(applyUpdateStateEvent({ ...start, update: offer }, { update: null, status: '' })).toMatchObject({ update: null, status: 'checking' });
    expect(applyUpdateStateEvent(start, { error: '' })).toMatchObject({ error: '' });
    expect(applyUpdateStateEvent(start, 'junk')).toBe(start);
  });
});
