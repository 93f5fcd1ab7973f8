import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import {
  afterFirstPaint,
  chooseAvatarImage,
  chooseLibraryFolder,
  closeWindow,
  currentWindowLabel,
  dragAllowed,
  invokeCommand,
  isDesktop,
  lockedWindowSize,
  onSystemToastActivated,
  openPosterHistory,
  openPosterPreview,
  openWindow,
  readClipboardText,
  resetNotificationPermission,
  resizeCurrentWindow,
  sendSystemNotification,
  showCurrentWindow,
  windowCreateOptions,
} from '../src/bridge/bridge';
import { emitEvent, listenEvent, reportStartupProgress } from '../src/bridge/events';
import { clearHandoff, parseHandoff, readHandoff, writeHandoff } from '../src/bridge/handoff';
import { focusKey, handoffKey } from '../src/bridge/storageKeys';
import { resetMockBackend } from '../src/preview/mockBackend';
import { installFakeShell, type FakeShell } from './fakeShell';

beforeEach(() => {
  localStorage.clear();
  resetMockBackend();
});

afterEach(() => {
  vi.restoreAllMocks();
  vi.useRealTimers();
});

describe('browser preview branches', () => {
  it('answers every operation without a shell', async () => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    expect(isDesktop()).toBe(false);
    expect(currentWindowLabel()).toBe('main');

    await openWindow('settings');
    expect(warn).toHaveBeenCalledWith('独立窗口 settings 仅在桌面端可用');

    await expect(closeWindow('settings')).resolves.toBeUndefined();
    await expect(emitEvent('theme://changed', { themeId: 'jiye' })).resolves.toBeUndefined();
    await expect(reportStartupProgress(50, 'x')).resolves.toBeUndefined();
    const stop = await listenEvent('theme://changed', () => {});
    expect(stop()).toBeUndefined();

    expect(await chooseLibraryFolder()).toBe('D:\\我的音乐\\我的歌单');
    expect(await chooseAvatarImage()).toBeNull();
    expect(await openPosterPreview({ url: 'https://x/y.png', title: 't' })).toBe(false);
    expect(await openPosterHistory()).toBe(false);
    expect(await sendSystemNotification({ title: 't', body: 'b', notificationId: '1', kind: 'k', action: 'a' })).toBe(false);
  });

  it('sends commands to the mock backend, which rejects unknown names', async () => {
    const config = await invokeCommand<{ library_path: string }>('config_get');
    expect(config.library_path).toBe('D:\\我的音乐\\我的歌单');
    await expect(invokeCommand('cloud_api_request', {})).rejects.toThrow('Mock 未实现命令: cloud_api_request');
  });

  it('reads the browser clipboard, or says it has none', async () => {
    const original = Object.getOwnPropertyDescriptor(navigator, 'clipboard');
    Object.defineProperty(navigator, 'clipboard', { value: undefined, configurable: true });
    await expect(readClipboardText()).rejects.toBe('当前环境不支持读取剪贴板');
    Object.defineProperty(navigator, 'clipboard', { value: { readText: async () => 'code-123' }, configurable: true });
    await expect(readClipboardText()).resolves.toBe('code-123');
    if (original) Object.defineProperty(navigator, 'clipboard', original);
    else delete (navigator as unknown as Record<string, unknown>).clipboard;
  });
});

describe('windows inside the shell', () => {
  let shell: FakeShell;
  let open: Set<string>;

  beforeEach(() => {
    shell = installFakeShell('main');
    open = new Set();
    shell.operations['window.exists'] = ({ label }) => open.has(label as string);
    shell.operations['window.create'] = ({ label }) => void open.add(label as string);
    for (const op of ['show', 'unminimize', 'focus', 'close', 'setSize', 'setMinSize', 'setMaxSize', 'center']) {
      shell.operations[`window.${op}`] = () => null;
    }
  });
  afterEach(() => shell.remove());

  it('opens a label once and re-shows it the second time', async () => {
    await openWindow('settings');
    await openWindow('settings');
    expect(shell.names('call').filter((name) => name === 'window.create')).toHaveLength(1);
    expect(shell.names('call').slice(-3)).toEqual(['window.show', 'window.unminimize', 'window.focus']);
    expect(localStorage.getItem(focusKey('settings'))).toBe('1');
  });

  it('refuses labels that are not in the window table', async () => {
    const error = vi.spyOn(console, 'error').mockImplementation(() => {});
    await openWindow('main');
    await openWindow('nope');
    expect(shell.names('call')).not.toContain('window.create');
    expect(error).toHaveBeenCalledWith('未知窗口 label: nope');
  });

  it.each([
    ['settings', { minWidth: 520, maxWidth: 520, minHeight: 660, maxHeight: 660 }],
    ['convert', { minWidth: undefined, maxWidth: undefined, minHeight: undefined, maxHeight: undefined }],
  ] as const)('creates %s hidden, centred and frameless with its limits', (label, limits) => {
    const options = windowCreateOptions(label);
    expect(options).toMatchObject({ visible: false, focus: false, center: true, decorations: false, resizable: false, maximizable: false, alwaysOnTop: false, url: 'index.html' });
    expect({ minWidth: options.minWidth, maxWidth: options.maxWidth, minHeight: options.minHeight, maxHeight: options.maxHeight }).toEqual(limits);
  });

  it('locks a resize to at least 200 × 160, widening the limits before the size changes', async () => {
    shell.remove();
    shell = installFakeShell('convert');
    for (const op of ['setSize', 'setMinSize', 'setMaxSize', 'center']) shell.operations[`window.${op}`] = () => null;
    await resizeCurrentWindow(150, 100);
    expect(shell.calls.map((call) => [call.name, (call.args as { size?: unknown }).size])).toEqual([
      ['window.setMaxSize', { width: 200, height: 160 }],
      ['window.setMinSize', null],
      ['window.setSize', { width: 200, height: 160 }],
      ['window.setMinSize', { width: 200, height: 160 }],
      ['window.center', undefined],
    ]);
    expect(lockedWindowSize(640.6, 359.4)).toEqual({ width: 641, height: 359 });
  });

  it('stops a resize when the size cannot be set', async () => {
    shell.remove();
    shell = installFakeShell('convert');
    const error = vi.spyOn(console, 'error').mockImplementation(() => {});
    shell.operations['window.setMaxSize'] = () => null;
    shell.operations['window.setMinSize'] = () => null;
    shell.operations['window.setSize'] = () => {
      throw 'no';
    };
    await resizeCurrentWindow(300, 300);
    expect(error).toHaveBeenCalledWith('[resize convert] setSize(300x300) 失败', 'no');
    expect(shell.names('call')).not.toContain('window.center');
  });

  it('shows a sub-window without focus when its focus flag is "0"', async () => {
    shell.remove();
    shell = installFakeShell('about');
    shell.operations['window.show'] = () => null;
    shell.operations['window.focus'] = () => null;
    localStorage.setItem(focusKey('about'), '0');
    await showCurrentWindow();
    expect(shell.names('call')).toEqual(['window.show']);
    localStorage.setItem(focusKey('about'), '1');
    await showCurrentWindow();
    expect(shell.names('call')).toEqual(['window.show', 'window.show', 'window.focus']);
  });

  it('goes on after 80 ms when no animation frame comes (hidden windows)', async () => {
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout', 'requestAnimationFrame'] });
    let done = false;
    void afterFirstPaint().then(() => (done = true));
    await vi.advanceTimersByTimeAsync(40); // two frames of a visible window
    expect(done).toBe(true);

    vi.stubGlobal('requestAnimationFrame', () => 0); // a hidden window never gets a frame
    done = false;
    void afterFirstPaint().then(() => (done = true));
    await vi.advanceTimersByTimeAsync(79);
    expect(done).toBe(false);
    await vi.advanceTimersByTimeAsync(1);
    expect(done).toBe(true);
    vi.unstubAllGlobals();
  });

  it('hands over to the poster preview window by storage, window and event', async () => {
    expect(await openPosterPreview({ url: '', title: 'x' })).toBe(false);
    expect(await openPosterPreview({ url: 'data:image/png;base64,AA', title: '歌单' })).toBe(true);
    expect(JSON.parse(localStorage.getItem('moravel-playlist-preview')!)).toEqual({ url: 'data:image/png;base64,AA', title: '歌单' });
    expect(shell.names()).toEqual(['window.exists', 'window.create', 'playlist-preview://open']);
  });
});

describe('system notifications', () => {
  let shell: FakeShell;
  beforeEach(() => {
    resetNotificationPermission();
    shell = installFakeShell('main');
    shell.operations['notification.isPermissionGranted'] = () => true;
  });
  afterEach(() => shell.remove());

  const notification = { title: '新消息', body: '内容', notificationId: 'n1', kind: 'message', action: 'open' };

  it.each([
    ['toast shown', true, false, true, []],
    ['toast fails, no sound', false, false, false, []],
    ['toast fails, sound: plain notification', false, true, true, ['notification.send']],
  ])('%s', async (_name, toastWorks, sound, expected, fallbackCalls) => {
    shell.commands.system_toast_show = () => {
      if (!toastWorks) throw '发送系统通知失败: dbus';
      return null;
    };
    shell.operations['notification.send'] = () => null;
    expect(await sendSystemNotification({ ...notification, sound })).toBe(expected);
    const request = shell.calls.find((call) => call.name === 'system_toast_show')!.args as { request: { sound: boolean } };
    expect(request.request.sound).toBe(sound);
    expect(shell.names('call').filter((name) => name === 'notification.send')).toEqual(fallbackCalls);
  });

  it('asks for permission once per page and stops when it is denied', async () => {
    shell.operations['notification.isPermissionGranted'] = () => false;
    shell.operations['notification.requestPermission'] = () => 'denied';
    shell.commands.system_toast_show = () => null;
    expect(await sendSystemNotification(notification)).toBe(false);
    expect(await sendSystemNotification(notification)).toBe(false);
    expect(shell.names('call').filter((name) => name === 'notification.requestPermission')).toHaveLength(1);
    expect(shell.names('invoke')).toEqual([]);
  });

  it('passes on toast activations that carry an id', async () => {
    const seen: string[] = [];
    await onSystemToastActivated((activation) => seen.push(`${activation.notificationId}/${activation.action}`));
    shell.deliver('system-toast://activated', { notificationId: '', kind: 'k', action: 'x' });
    shell.deliver('system-toast://activated', { notificationId: 'n7', kind: 'k', action: 'open' });
    expect(seen).toEqual(['n7/open']);
  });
});

describe('window hand-off', () => {
  const now = 1_700_000_000_000;
  it.each([
    ['fresh record', JSON.stringify({ at: now - 1000, payload: { tab: 'redeem' } }), { tab: 'redeem' }],
    ['61 s old', JSON.stringify({ at: now - 61_000, payload: { tab: 'redeem' } }), null],
    ['exactly 60 s old', JSON.stringify({ at: now - 60_000, payload: 1 }), 1],
    ['no record', null, null],
    ['broken JSON', '{"at":', null],
    ['time is not a number', JSON.stringify({ at: '1', payload: 1 }), null],
  ])('%s', (_name, text, expected) => {
    expect(parseHandoff(text, now)).toEqual(expected);
  });

  it('round-trips through local storage and is cleared', () => {
    writeHandoff('delete-confirm', { song: { id: 's1' } }, now);
    expect(JSON.parse(localStorage.getItem(handoffKey('delete-confirm'))!)).toEqual({ at: now, payload: { song: { id: 's1' } } });
    expect(readHandoff('delete-confirm', 60_000, now + 5_000)).toEqual({ song: { id: 's1' } });
    clearHandoff('delete-confirm');
    expect(readHandoff('delete-confirm', 60_000, now)).toBeNull();
  });
});

describe('window drag', () => {
  it.each([
    ['plain header', '<header id="t"></header>', 0, true],
    ['secondary button', '<header id="t"></header>', 2, false],
    ['inside a button', '<header><button><span id="t"></span></button></header>', 0, false],
    ['inside a no-drag area', '<header><div data-no-drag><span id="t"></span></div></header>', 0, false],
    ['drag area inside a no-drag area', '<div data-no-drag><div data-window-drag><span id="t"></span></div></div>', 0, true],
    ['inside a label', '<label><span id="t"></span></label>', 0, false],
    ['inside the shell\'s drag region (the shell drags)', '<header data-moravel-drag-region><span id="t"></span></header>', 0, false],
  ])('%s', (_name, html, button, expected) => {
    document.body.innerHTML = html;
    expect(dragAllowed(document.getElementById('t'), button)).toBe(expected);
  });
});
