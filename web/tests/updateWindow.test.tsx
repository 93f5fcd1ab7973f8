// The update window against a fake shell: installing checks again and installs
// only the version the user read and accepted; when the offer changed
// meanwhile, the window shows the new offer and installs nothing.

import { act } from 'react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { resetUpdateHandle } from '../src/update/updater';
import { FIRST_CHECK_DELAY_MS, UpdateWindow } from '../src/update/UpdateWindow';
import { installFakeShell, type FakeShell } from './fakeShell';
import { host, root, useReactRoot } from './reactRoot';

const offer = (version: string) => ({ version, currentVersion: '1.1.26', date: null, body: `说明 ${version}`, url: `https://x/${version}`, signature: 's' });

let shell: FakeShell;
let offered: string;

beforeEach(() => {
  vi.useFakeTimers();
  shell = installFakeShell('update');
  offered = '1.1.27';
  shell.operations['updater.check'] = () => offer(offered);
  shell.operations['updater.downloadAndInstall'] = () => null;
  shell.operations['app.restart'] = () => null;
});

afterEach(() => {
  shell.remove();
  resetUpdateHandle();
  vi.useRealTimers();
});

useReactRoot();

const advance = async (ms: number) => {
  await act(async () => {
    await vi.advanceTimersByTimeAsync(ms);
  });
};
const shownVersion = () => host.querySelector('.update-version')?.textContent ?? null;
const installs = () => shell.calls.filter((call) => call.name === 'updater.downloadAndInstall');
const clickInstall = async () => {
  const button = host.querySelector<HTMLButtonElement>('.update-primary-btn');
  expect(button).not.toBeNull();
  act(() => button!.click());
  await advance(50);
};

describe('the update window', () => {
  it('shows a changed offer instead of installing it, then installs the version accepted', async () => {
    act(() => root.render(<UpdateWindow />));
    await advance(FIRST_CHECK_DELAY_MS + 50);
    expect(shownVersion()).toBe('1.1.27');

    offered = '1.1.28'; // a newer release while the user read the notes
    await clickInstall();
    expect(installs()).toHaveLength(0);
    expect(shownVersion()).toBe('1.1.28');

    await clickInstall();
    expect(installs()).toHaveLength(1);
    expect((installs()[0]!.args as { update: { version: string } }).update.version).toBe('1.1.28');
  });
});
