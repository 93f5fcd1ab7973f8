// The account window ("account"): the account dialog, always open, wired to
// the auth store. It tells the main window about every change
// ("auth://profile-updated", "app://notice"). In browser preview mode the main
// window hosts it in-page: the same steps, notices in main's toast, no events.

import { useCallback, useEffect, useRef, useState } from 'react';
import { closeCurrentWindow } from '../bridge/bridge';
import { emitEvent, EVENTS } from '../bridge/events';
import { showNotice } from '../frame/frameStore';
import type { WindowViewProps } from '../frame/registry';
import { useAuthStore } from '../stores/authStore';
import { failureText } from '../stores/failure';
import { AccountDialog, type AvatarUploadRequest } from './AccountDialog';

export const WINDOW_NOTICE_MS = 2800;

export function AccountWindow({ onClose }: WindowViewProps) {
  const inPage = onClose !== undefined;
  const user = useAuthStore((state) => state.user);
  const displayName = useAuthStore((state) => state.displayName);
  const avatarUrl = useAuthStore((state) => state.avatarUrl);
  const token = useAuthStore((state) => state.accessToken);
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState('');
  const [notice, setNotice] = useState('');
  const noticeTimer = useRef<ReturnType<typeof setTimeout>>(undefined);

  useEffect(() => () => clearTimeout(noticeTimer.current), []);

  const tell = useCallback(
    (message: string, profileChanged: boolean) => {
      clearTimeout(noticeTimer.current);
      setNotice(message);
      noticeTimer.current = setTimeout(() => setNotice(''), WINDOW_NOTICE_MS);
      if (inPage) {
        showNotice(message);
        return;
      }
      if (profileChanged) void emitEvent(EVENTS.authProfileUpdated, { at: Date.now() });
      void emitEvent(EVENTS.appNotice, { message });
    },
    [inPage],
  );

  const refresh = useCallback(async () => {
    if (!useAuthStore.getState().accessToken) return;
    setError('');
    try {
      await useAuthStore.getState().refreshProfile();
      if (!inPage) void emitEvent(EVENTS.authProfileUpdated, { at: Date.now() });
    } catch (failure) {
      setError(failureText(failure, '加载账号信息失败'));
    }
  }, [inPage]);

  // on opening and whenever the session changes
  useEffect(() => {
    if (token) void refresh();
  }, [token, refresh]);

  /** One save, change or upload: busy while it runs; a failure becomes the error and goes back to the dialog. */
  const step = async (run: () => Promise<unknown>, done: string, profileChanged: boolean, nativeFailure: string) => {
    setBusy(true);
    setError('');
    try {
      await run();
      tell(done, profileChanged);
    } catch (failure) {
      setError(failureText(failure, nativeFailure));
      throw failure;
    } finally {
      setBusy(false);
    }
  };

  const auth = () => useAuthStore.getState();

  return (
    <AccountDialog
      open
      user={user}
      displayName={displayName}
      avatarUrl={avatarUrl}
      busy={busy}
      error={error}
      notice={notice}
      onClose={() => (onClose ? onClose() : void closeCurrentWindow())}
      onRefresh={() => void refresh()}
      onSaveDisplayName={(name) => step(() => auth().updateDisplayName(name), '显示名已更新', true, '保存显示名失败')}
      onChangePassword={(current, next) => step(() => auth().changePassword(current, next), '密码已更新', false, '修改密码失败')}
      onUploadAvatar={(upload: AvatarUploadRequest) =>
        step(
          () =>
            auth().updateAvatar({
              contentType: upload.contentType,
              contentLength: upload.contentLength,
              localPath: upload.localPath ?? null,
              bytes: upload.bytes ?? null,
              previewUrl: upload.previewUrl,
            }),
          '头像已更新',
          true,
          '上传头像失败',
        )
      }
    />
  );
}
