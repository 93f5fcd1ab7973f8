// One session for all windows, with a stand-in shell: the window that signs in
// or out announces it, every window takes it over, main closes the windows
// that hold a token, 401s are handled once per 800 ms, and no call leaves with
// a token that is no longer the window's session.

import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { handleCloudError, resetCloudErrorListener } from '../src/boot/cloudErrorListener';
import { SESSION_CHANGED_EVENT, STALE_SESSION_MESSAGE, getCreditAccount, getMyProfile } from '../src/cloud/client';
import { TOKEN_WINDOWS, watchSession } from '../src/frame/signOut';
import { registerSignedOutReset } from '../src/frame/registry';
import { applySessionAnnouncement, installSessionSync, signIn, signOut } from '../src/session/session';
import { useAuthStore } from '../src/stores/authStore';
import { installFakeShell, type FakeShell } from './fakeShell';

const SESSION_A = { accessToken: 'token-a', user: { id: 1, displayName: '甲' } };
const SESSION_B = { accessToken: 'token-b', user: { id: 2, displayName: '乙' } };

let shell: FakeShell;
let expired: string[];
const onExpired = (event: Event) => expired.push((event as CustomEvent<{ message: string }>).detail.message);

function signedInAs(session: typeof SESSION_A) {
  localStorage.setItem('nabric-karaoke-auth', JSON.stringify(session));
  useAuthStore.getState().adopt(session);
}

const announcements = () =>
  shell.calls.filter((call) => call.kind === 'emit' && call.name === 'auth://session').map((call) => call.args as Record<string, unknown>);

/** A fresh page: its one-per-page listeners install again on the new shell. */
function installSync() {
  delete (window as unknown as Record<string, unknown>).__moravelSessionSync__;
  installSessionSync();
}

/** An announcement as another window's page sends it. */
const fromOtherWindow = (reason: string, session: unknown, message?: string) => ({ reason, session, message, origin: 'other-page' });

beforeEach(() => {
  localStorage.clear();
  resetCloudErrorListener();
  expired = [];
  window.addEventListener(SESSION_CHANGED_EVENT, onExpired);
});

afterEach(() => {
  window.removeEventListener(SESSION_CHANGED_EVENT, onExpired);
  shell?.remove();
  useAuthStore.getState().adopt(null);
});

describe('a sub-window follows the session of the others', () => {
  beforeEach(() => {
    shell = installFakeShell('credit');
    installSync();
  });

  it('signs out when another window announces a sign-out, and takes a new session', () => {
    signedInAs(SESSION_A);
    shell.deliver('auth://session', fromOtherWindow('logout', null));
    expect(useAuthStore.getState()).toMatchObject({ isAuthenticated: false, accessToken: '', user: null });
    expect(expired).toEqual([]);

    shell.deliver('auth://session', fromOtherWindow('login', SESSION_B));
    expect(useAuthStore.getState()).toMatchObject({ isAuthenticated: true, accessToken: 'token-b', displayName: '乙' });
  });

  it('explains an expiry announced by another window with its message', () => {
    signedInAs(SESSION_A);
    shell.deliver('auth://session', fromOtherWindow('expired', null, '令牌已过期'));
    expect(useAuthStore.getState().isAuthenticated).toBe(false);
    expect(expired).toEqual(['令牌已过期']);
  });

  it.each([
    ['a session without a user id', { accessToken: 'x', user: {} }],
    ['no session field at all', undefined],
    ['a text', 'token-b'],
  ])('ignores %s', (_name, session) => {
    signedInAs(SESSION_A);
    applySessionAnnouncement(fromOtherWindow('login', session));
    expect(useAuthStore.getState().accessToken).toBe('token-a');
  });

  it('a 401 of its own call signs every window out through the shell', () => {
    signedInAs(SESSION_A);
    handleCloudError({ status: 401, message: '', token: 'token-a' });
    expect(useAuthStore.getState().isAuthenticated).toBe(false);
    expect(localStorage.getItem('nabric-karaoke-auth')).toBeNull();
    expect(announcements()).toEqual([expect.objectContaining({ reason: 'expired', session: null, message: '登录已失效，请重新登录' })]);
    expect(expired).toEqual(['登录已失效，请重新登录']);
  });
});

describe('401 replies', () => {
  beforeEach(() => {
    shell = installFakeShell('main');
  });

  it('two 401s 500 ms apart end the session once; a third 900 ms after the first ends the next one', () => {
    signedInAs(SESSION_A);
    handleCloudError({ status: 401, message: '会话过期', token: 'token-a' }, 10_000);
    signedInAs(SESSION_B);
    handleCloudError({ status: 401, message: '', token: 'token-b' }, 10_500);
    expect(useAuthStore.getState().accessToken).toBe('token-b');
    handleCloudError({ status: 401, message: '', token: 'token-b' }, 10_900);
    expect(useAuthStore.getState().isAuthenticated).toBe(false);
    expect(expired).toEqual(['会话过期', '登录已失效，请重新登录']);
    expect(announcements()).toHaveLength(2);
  });

  it.each([
    ['an answer to a superseded session', 'token-a'],
    ['a call without a token (a failed sign-in)', ''],
  ])('%s expires nothing', (_name, token) => {
    signedInAs(SESSION_B);
    handleCloudError({ status: 401, message: '账号或密码错误', token });
    expect(useAuthStore.getState().accessToken).toBe('token-b');
    expect(expired).toEqual([]);
    expect(announcements()).toEqual([]);
  });

  it.each([
    [403, '', '当前账号无权执行此操作'],
    [429, '', '操作过于频繁，请稍后再试'],
    [403, '无权限', '无权限'],
  ])('%i keeps the session and becomes the notice "%s%s"', (status, message, notice) => {
    signedInAs(SESSION_A);
    const notices: string[] = [];
    const listener = (event: Event) => notices.push((event as CustomEvent<{ message: string }>).detail.message);
    window.addEventListener('moravel-cloud-notice', listener);
    handleCloudError({ status, message, token: 'token-a' });
    window.removeEventListener('moravel-cloud-notice', listener);
    expect(notices).toEqual([notice]);
    expect(useAuthStore.getState().isAuthenticated).toBe(true);
  });
});

describe('the main window on a sign-out', () => {
  let exists: Set<string>;
  let resets: number;
  let stop: () => void;

  beforeEach(() => {
    shell = installFakeShell('main');
    installSync();
    exists = new Set(['account', 'credit', 'karaoke', 'settings', 'playlist-preview']);
    shell.operations['window.exists'] = ({ label }) => exists.has(label as string);
    shell.operations['window.close'] = ({ label }) => void exists.delete(label as string);
    resets = 0;
    registerSignedOutReset('test-reset', () => (resets += 1));
    stop = watchSession();
  });

  afterEach(() => stop());

  const settle = () => new Promise((resolve) => setTimeout(resolve, 0));

  it.each([
    ['the settings menu', () => void signOut('logout')],
    ['another window', () => shell.deliver('auth://session', fromOtherWindow('switch-account', null))],
  ])('a sign-out from %s closes every window that holds a token and runs the resets', async (_name, act) => {
    signedInAs(SESSION_A);
    act();
    await settle();
    expect(useAuthStore.getState().isAuthenticated).toBe(false);
    expect([...exists].sort()).toEqual(['karaoke', 'settings']);
    const closed = shell.calls.filter((call) => call.name === 'window.close').map((call) => (call.args as { label: string }).label);
    expect(closed.every((label) => (TOKEN_WINDOWS as readonly string[]).includes(label))).toBe(true);
    expect(resets).toBe(1);
  });

  it('a sign-in announces the session to the other windows', async () => {
    shell.commands.cloud_api_request = () => ({ status: 200, body: { code: 0, message: 'ok', data: SESSION_B } });
    await signIn(' 乙 ', 'secret');
    expect(announcements()).toEqual([expect.objectContaining({ reason: 'login', session: SESSION_B })]);
    expect(resets).toBe(0);
    expect(JSON.parse(localStorage.getItem('nabric-karaoke-auth')!).accessToken).toBe('token-b');
  });

  it('handles a sign-out once even when it is both local and announced back', async () => {
    signedInAs(SESSION_A);
    await signOut('logout');
    // the shell delivers the page's own announcement to it as well
    expect(resets).toBe(1);
    expect(announcements()).toHaveLength(1);
  });
});

describe('calls carry only the current session', () => {
  beforeEach(() => {
    shell = installFakeShell('account');
    shell.commands.cloud_api_request = () => ({ status: 200, body: { code: 0, message: 'ok', data: { id: 1 } } });
  });

  it('refuses an old token without sending anything after a sign-out or a switch', async () => {
    signedInAs(SESSION_A);
    await expect(getMyProfile('token-a')).resolves.toEqual({ id: 1 });
    useAuthStore.getState().adopt(SESSION_B);
    await expect(getCreditAccount('token-a')).rejects.toThrow(STALE_SESSION_MESSAGE);
    useAuthStore.getState().adopt(null);
    await expect(getMyProfile('token-b')).rejects.toThrow(STALE_SESSION_MESSAGE);
    await expect(getMyProfile('')).rejects.toThrow(STALE_SESSION_MESSAGE);
    expect(shell.names('invoke')).toEqual(['cloud_api_request']);
  });
});

describe('profile answers', () => {
  type Pending = { method: string; resolve(data: unknown): void };
  let pending: Pending[];
  const answer = (index: number, data: unknown) =>
    pending[index].resolve({ status: 200, body: { code: 0, message: 'ok', data } });
  const flush = async () => {
    for (let i = 0; i < 10; i += 1) await Promise.resolve();
  };

  beforeEach(() => {
    shell = installFakeShell('main');
    pending = [];
    shell.commands.cloud_api_request = (args) =>
      new Promise((resolve) => pending.push({ method: JSON.stringify(args).includes('"PATCH"') ? 'PATCH' : 'GET', resolve }));
    signedInAs(SESSION_A);
  });

  it('an answer that left before a rename never puts the old name back', async () => {
    const early = useAuthStore.getState().refreshProfile();
    const rename = useAuthStore.getState().updateDisplayName('新名');
    const late = useAuthStore.getState().refreshProfile();
    await flush();
    expect(pending.map((p) => p.method)).toEqual(['GET', 'PATCH', 'GET']);
    answer(1, { id: 1, displayName: '新名' });
    answer(2, { id: 1, displayName: '新名' });
    await Promise.all([rename, late]);
    answer(0, { id: 1, displayName: '甲' });
    await early;
    expect(useAuthStore.getState().displayName).toBe('新名');
    expect(JSON.parse(localStorage.getItem('nabric-karaoke-auth')!).user.displayName).toBe('新名');
  });

  it('an answer for a session that ended meanwhile signs nobody back in', async () => {
    const refresh = useAuthStore.getState().refreshProfile();
    await flush();
    await signOut('logout');
    answer(0, { id: 1, displayName: '甲' });
    await refresh;
    expect(useAuthStore.getState().isAuthenticated).toBe(false);
    expect(localStorage.getItem('nabric-karaoke-auth')).toBeNull();
  });
});
