// The account dialog's avatar pick, with a stand-in shell: the content length
// is the file's real size from the native side, a cancelled dialog changes
// nothing, and a failing native step shows "选择头像失败".

import { act } from 'react';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { AccountDialog, browserAvatarError, type AvatarUploadRequest } from '../src/account/AccountDialog';
import { installFakeShell, type FakeShell } from './fakeShell';
import { host, root, useReactRoot } from './reactRoot';

let shell: FakeShell;
let uploads: AvatarUploadRequest[];

const render = (upload: (request: AvatarUploadRequest) => Promise<void> = async (r) => void uploads.push(r)) =>
  act(() =>
    root.render(
      <AccountDialog
        open
        user={{ id: 1, username: 'demo', phoneNumber: '13900001111' }}
        displayName="演示用户"
        avatarUrl=""
        busy={false}
        error=""
        notice=""
        onClose={() => undefined}
        onRefresh={() => undefined}
        onSaveDisplayName={async () => undefined}
        onChangePassword={async () => undefined}
        onUploadAvatar={upload}
      />,
    ),
  );

const pickAvatar = async () => {
  await act(async () => {
    host.querySelector<HTMLButtonElement>('.account-avatar-btn')!.click();
    for (let i = 0; i < 5; i += 1) await Promise.resolve();
  });
};

beforeEach(() => {
  shell = installFakeShell('account');
  uploads = [];
});

afterEach(() => {
  shell.remove();
});

useReactRoot();

describe('avatar pick inside the shell', () => {
  it('uploads with the real size the native side reads, not an estimate from the preview', async () => {
    shell.operations['dialog.open'] = () => '/home/u/Pictures/me.webp';
    // 1000 bytes: the preview's Base64 would estimate 1002
    shell.commands.read_local_image_preview = () => `data:image/webp;base64,${'A'.repeat(1336)}`;
    shell.commands.read_local_image_size = () => 1000;
    render();
    await pickAvatar();
    expect(uploads).toEqual([
      expect.objectContaining({ contentType: 'image/webp', contentLength: 1000, localPath: '/home/u/Pictures/me.webp' }),
    ]);
    expect(host.querySelector('.account-avatar-img')?.getAttribute('src')).toMatch(/^data:image\/webp;base64,/);
    expect(shell.calls.find((c) => c.name === 'dialog.open')?.args).toMatchObject({ title: '选择头像' });
  });

  it('a cancelled dialog changes nothing and shows no error', async () => {
    shell.operations['dialog.open'] = () => null;
    render();
    await pickAvatar();
    expect(uploads).toEqual([]);
    expect(host.querySelector('.account-feedback')).toBeNull();
    expect(host.querySelector('.account-avatar-img')).toBeNull();
  });

  type Step = { preview: () => unknown; upload: () => Promise<void> };
  const steps: [string, Step][] = [
    ['the preview cannot be read', { preview: () => Promise.reject('图片不能超过 10MB'), upload: async () => undefined }],
    ['the native upload fails', { preview: () => 'data:image/png;base64,AA==', upload: () => Promise.reject('头像图片不能超过 2MB') }],
  ];
  it.each(steps)('shows "选择头像失败" when %s', async (_name, { preview, upload }) => {
    shell.operations['dialog.open'] = () => '/home/u/Pictures/me.png';
    shell.commands.read_local_image_preview = preview;
    shell.commands.read_local_image_size = () => 4;
    render(upload);
    await pickAvatar();
    expect(host.querySelector('.account-feedback')?.textContent).toBe('选择头像失败');
  });

  it('a refusal of the cloud shows its own message', async () => {
    shell.operations['dialog.open'] = () => '/home/u/Pictures/me.jpg';
    shell.commands.read_local_image_preview = () => 'data:image/jpeg;base64,AA==';
    shell.commands.read_local_image_size = () => 1;
    render(() => Promise.reject(new Error('头像审核未通过')));
    await pickAvatar();
    expect(host.querySelector('.account-feedback')?.textContent).toBe('头像审核未通过');
  });
});

describe('avatar pick in the browser', () => {
  it.each([
    [{ size: 2 * 1024 * 1024, type: 'image/png', name: 'a.png' }, ''],
    [{ size: 2 * 1024 * 1024 + 1, type: 'image/png', name: 'a.png' }, '头像图片不能超过 2MB'],
    [{ size: 10, type: 'image/gif', name: 'a.gif' }, '头像仅支持 JPEG、PNG 或 WebP 格式'],
    [{ size: 10, type: '', name: 'a.webp' }, ''],
    [{ size: 10, type: 'image/jpg', name: 'a' }, ''],
  ])('%j → %j', (file, error) => {
    expect(browserAvatarError(file)).toBe(error);
  });
});
