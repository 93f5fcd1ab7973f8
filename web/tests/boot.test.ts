// The boot sequence of the main window with a stand-in shell and fake clocks.

import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { finishMainBoot, startBoot } from '../src/boot/boot';
import { installFakeShell, type FakeShell } from './fakeShell';

let shell: FakeShell;
let saved: Record<string, unknown>[];

beforeEach(() => {
  vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout', 'performance', 'Date'] });
  vi.stubGlobal('requestAnimationFrame', () => 0); // the main window is hidden: no frames
  shell = installFakeShell('main', () => performance.now());
  saved = [];
  shell.commands.config_get = () => ({ library_path: '', theme_id: 'sunset', ui_skin: 'classic' });
  shell.commands.config_save = ({ config }) => {
    saved.push(config as Record<string, unknown>);
    return config;
  };
  shell.commands.startup_complete = () => null;
});

afterEach(() => {
  shell.remove();
  vi.unstubAllGlobals();
  vi.useRealTimers();
  vi.restoreAllMocks();
});

const progress = () =>
  shell.calls.filter((call) => call.name === 'startup-progress').map((call) => (call.args as { progress: number }).progress);

describe('main window boot', () => {
  it('reports 8, 22, 42, 68, 82, 96 and hands over no earlier than 1200 ms', async () => {
    const startedAt = startBoot();
    const done = finishMainBoot(startedAt);
    await vi.advanceTimersByTimeAsync(2000);
    await done;
    expect(progress()).toEqual([8, 22, 42, 68, 82, 96]);
    const complete = shell.calls.find((call) => call.name === 'startup_complete')!;
    expect(complete.at - startedAt).toBeGreaterThanOrEqual(1200);
    expect(complete.at - startedAt).toBeLessThan(1300);
    expect(document.documentElement.getAttribute('data-theme')).toBe('sunset');
    expect(saved).toEqual([{ library_path: '', theme_id: 'sunset', ui_skin: 'player', cache_path: '' }]);
  });

  it('skips 82 when the boot already took longer than the minimum', async () => {
    const startedAt = performance.now() - 1500;
    const done = finishMainBoot(startedAt);
    await vi.advanceTimersByTimeAsync(100);
    await done;
    expect(progress()).toEqual([68, 96]);
    expect(shell.names('invoke')).toEqual(['startup_complete']);
  });

  it('shows its own window when the hand-over fails', async () => {
    vi.spyOn(console, 'error').mockImplementation(() => {});
    shell.commands.startup_complete = () => {
      throw '显示主窗口失败: no display';
    };
    shell.operations['window.show'] = () => null;
    const done = finishMainBoot(performance.now() - 5000);
    await vi.advanceTimersByTimeAsync(100);
    await done;
    expect(shell.calls.at(-1)).toMatchObject({ kind: 'call', name: 'window.show', args: { label: 'main' } });
    expect(console.error).toHaveBeenCalledWith('启动窗口切换失败', '显示主窗口失败: no display');
  });

  it('applies themes announced by other windows', async () => {
    startBoot();
    await vi.advanceTimersByTimeAsync(10);
    shell.deliver('theme://changed', { themeId: 'violet' });
    expect(document.documentElement.getAttribute('data-theme')).toBe('violet');
    shell.deliver('theme://changed', { themeId: 'moravel' });
    expect(document.documentElement.hasAttribute('data-theme')).toBe(false);
  });
});
