// The frame's rules: login and registration inputs, the account dialog's
// limits and phone mask, the category tabs, and the software update checks
// (with a stand-in shell and updater).

import { act } from 'react';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { displayNameError, maskPhone, passwordChangeError } from '../src/account/accountRules';
import { LoginView } from '../src/account/LoginView';
import { loginInputError, type LoginInput } from '../src/account/loginRules';
import { categoryTabs, initialFrameFields, useFrameStore } from '../src/frame/frameStore';
import {
  checkSoftwareUpdate,
  menuOpenedUpdateCheck,
  resetUpdateState,
  setUpdaterBridge,
  softwareUpdateAction,
} from '../src/frame/update';
import { useUpdateStore, type UpdateInfo } from '../src/stores/updateStore';
import { installFakeShell, type FakeShell } from './fakeShell';
import { host, root, useReactRoot } from './reactRoot';

const input = (fields: Partial<LoginInput>): LoginInput => ({
  mode: 'login',
  account: '',
  phone: '',
  password: '',
  confirm: '',
  ...fields,
});

describe('login and registration inputs', () => {
  it.each([
    ['login: account of blanks', input({ account: '   ', password: 'secret' }), '请输入账号和密码'],
    ['login: no password', input({ account: 'demo' }), '请输入账号和密码'],
    ['login: a short password is the server’s to judge', input({ account: 'demo', password: '1' }), ''],
    ['register: no confirmation', input({ mode: 'register', phone: '139', password: '12345678' }), '请填写手机号和密码'],
    ['register: phone of blanks', input({ mode: 'register', phone: ' ', password: 'a', confirm: 'a' }), '请填写手机号和密码'],
    ['register: 7 characters', input({ mode: 'register', phone: '139', password: '1234567', confirm: '1234567' }), '密码至少需要 8 位'],
    ['register: short and different', input({ mode: 'register', phone: '139', password: '123', confirm: '456' }), '密码至少需要 8 位'],
    ['register: 8 characters, different', input({ mode: 'register', phone: '139', password: '12345678', confirm: '12345679' }), '两次输入的密码不一致'],
    ['register: 7 characters outside the basic plane count as 7', input({ mode: 'register', phone: '1', password: '😀'.repeat(7), confirm: '😀'.repeat(7) }), '密码至少需要 8 位'],
    ['register: fine', input({ mode: 'register', phone: '139', password: '12345678', confirm: '12345678' }), ''],
  ])('%s', (_name, value, expected) => {
    expect(loginInputError(value)).toBe(expected);
  });
});

describe('account dialog rules', () => {
  it.each([
    [null, '—'],
    ['', '—'],
    ['139 0013 8000', '139****8000'],
    ['+86 139-0013-8000', '861****8000'],
    ['1234567', '123****4567'],
    ['123 456', '123 456'],
  ])('phone %j is shown as %s', (phone, shown) => {
    expect(maskPhone(phone)).toBe(shown);
  });

  it.each([
    ['   ', '显示名不能为空'],
    ['一二三四五六七八九十一二三四五六七八九十', ''],
    ['  一二三四五六七八九十一二三四五六七八九十  ', ''],
    ['一二三四五六七八九十一二三四五六七八九十一', '显示名不能超过 20 个字符'],
  ])('display name %j', (name, error) => {
    expect(displayNameError(name)).toBe(error);
  });

  it.each([
    ['', 'newpassword', 'newpassword', '请填写当前密码和新密码'],
    ['old', '1234567', '1234567', '新密码至少需要 8 位'],
    ['old', '12345678', '1234567x', '两次输入的新密码不一致'],
    ['old', '12345678', '12345678', ''],
  ])('password change %j → %j', (current, next, confirm, error) => {
    expect(passwordChangeError(current, next, confirm)).toBe(error);
  });
});

describe('the login view', () => {
  useReactRoot();
  beforeEach(() => {
    act(() => root.render(<LoginView />));
  });

  const field = (name: string) => host.querySelector<HTMLInputElement>(`input[name="${name}"]`);
  const type = (name: string, value: string) =>
    act(() => {
      const element = field(name)!;
      Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value')!.set!.call(element, value);
      element.dispatchEvent(new Event('input', { bubbles: true }));
    });
  const click = (selector: string) => act(() => host.querySelector<HTMLElement>(selector)!.click());

  it('switching tabs clears the passwords, the error and the visibility but keeps the account and phone', () => {
    type('account', 'demo');
    click('.login-submit');
    expect(host.querySelector('.login-error')?.textContent).toBe('请输入账号和密码');
    click('.login-mode-tabs button:nth-child(2)');
    expect(host.querySelector('.login-heading')?.textContent).toBe('创建账号');
    type('phone', '13900001111');
    type('password', 'abcdefgh');
    click('.login-eye');
    expect(field('password')!.type).toBe('text');
    click('.login-mode-tabs button:nth-child(1)');
    expect(host.querySelector('.login-error')).toBeNull();
    expect(field('account')!.value).toBe('demo');
    expect(field('password')!.value).toBe('');
    expect(field('password')!.type).toBe('password');
    click('.login-mode-tabs button:nth-child(2)');
    expect(field('phone')!.value).toBe('13900001111');
    expect(host.querySelector('.login-submit')?.textContent).toBe('注册并登录');
    expect(host.querySelector('.login-forgot')).toBeNull();
  });
});

describe('category tabs', () => {
  it('puts "全部" first, drops disabled categories, sorts by order then id, and falls back to "全部"', () => {
    const category = (id: number, code: string, sortOrder: number, status = true) => ({ id, code, label: code, value: code, sortOrder, status });
    const tabs = categoryTabs([category(3, 'c', 20), category(1, 'a', 20), category(2, 'b', 10), category(4, 'off', 0, false)]);
    expect(tabs.map((tab) => tab.code)).toEqual(['all', 'b', 'a', 'c']);
    expect(tabs[1]!.categoryCodes).toEqual(['b']);

    useFrameStore.setState(initialFrameFields());
    useFrameStore.getState().setCategories([category(1, 'a', 1)]);
    useFrameStore.getState().setCategoryCode('a');
    useFrameStore.getState().setCategories([category(2, 'b', 1)]);
    expect(useFrameStore.getState().categoryCode).toBe('all');
  });
});

describe('software update checks', () => {
  let shell: FakeShell;
  let answer: () => Promise<UpdateInfo | null>;
  let open: Set<string>;

  beforeEach(() => {
    resetUpdateState();
    useFrameStore.setState(initialFrameFields());
    shell = installFakeShell('main');
    open = new Set(['update']);
    shell.operations['window.exists'] = ({ label }) => open.has(label as string);
    shell.operations['window.close'] = ({ label }) => void open.delete(label as string);
    shell.operations['window.create'] = ({ label }) => void open.add(label as string);
    for (const name of ['window.show', 'window.unminimize', 'window.focus']) shell.operations[name] = () => null;
    shell.commands.vocal_rack_status = () => ({ bundledPluginPresent: true, updateRequired: false, allInstalled: true });
    answer = async () => null;
    setUpdaterBridge({ check: () => answer() });
  });

  afterEach(() => shell.remove());

  const settle = async () => {
    for (let i = 0; i < 5; i += 1) await new Promise((resolve) => setTimeout(resolve, 0));
  };

  it('a quiet check that finds nothing leaves the update window open; one the user asked for closes it', async () => {
    menuOpenedUpdateCheck();
    await settle();
    expect(useUpdateStore.getState().status).toBe('latest');
    expect(open.has('update')).toBe(true);
    expect(useFrameStore.getState().notice).toBe('');

    await checkSoftwareUpdate(true);
    expect(open.has('update')).toBe(false);
    expect(useFrameStore.getState().notice).toBe('当前已是最新版本');
  });

  it('opening the menu checks again unless an update is known or a check runs', async () => {
    let checks = 0;
    answer = async () => {
      checks += 1;
      return { version: '1.2.0' };
    };
    menuOpenedUpdateCheck();
    await settle();
    expect(useUpdateStore.getState()).toMatchObject({ status: 'available', update: { version: '1.2.0' } });
    menuOpenedUpdateCheck();
    await settle();
    expect(checks).toBe(1);
    expect(await checkSoftwareUpdate(true)).toBe('available');
    useUpdateStore.setState({ status: 'downloading' });
    expect(await checkSoftwareUpdate(true)).toBe('busy');
  });

  it('an error forgets the update and shows its text only when asked', async () => {
    useUpdateStore.setState({ status: 'available', update: { version: '1.2.0' } });
    answer = async () => {
      throw new Error('');
    };
    expect(await checkSoftwareUpdate(false)).toBe('error');
    expect(useUpdateStore.getState()).toMatchObject({ status: 'error', update: null, error: '软件更新检查失败' });
    expect(useFrameStore.getState().notice).toBe('');
    answer = async () => {
      throw '签名无效';
    };
    await checkSoftwareUpdate(true);
    expect(useFrameStore.getState().notice).toBe('签名无效');
  });

  it('the update action after "nothing new" opens the plug-in update window when the rack needs it', async () => {
    shell.commands.vocal_rack_status = () => ({ bundledPluginPresent: true, updateRequired: false, allInstalled: false });
    await softwareUpdateAction();
    expect(open.has('plugin-update')).toBe(true);
    open.delete('plugin-update');
    shell.commands.vocal_rack_status = () => ({ bundledPluginPresent: false, updateRequired: true, allInstalled: false });
    await softwareUpdateAction();
    expect(open.has('plugin-update')).toBe(false);
  });
});
