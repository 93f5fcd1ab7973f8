// The account dialog: display name, avatar and password. Its host (the
// account window, or the main window in browser preview mode) supplies the
// user and the actions; the dialog checks inputs and picks the avatar.

import { Camera, UserRound } from 'lucide-react';
import { useEffect, useRef, useState, type ChangeEvent, type FormEvent } from 'react';
import { chooseAvatarImage, isDesktop } from '../bridge/bridge';
import type { UserProfile } from '../cloud/types';
import { useRemoteImage } from '../images/remoteImage';
import { failureText, messageOf } from '../stores/failure';
import { DialogHeader } from '../views/WindowTitleBar';
import { DISPLAY_NAME_MAX, displayNameError, maskPhone, passwordChangeError } from './accountRules';

export const AVATAR_MAX_BYTES = 2 * 1024 * 1024;
const AVATAR_TYPES = ['image/jpeg', 'image/png', 'image/webp', 'image/jpg'];

/** The type of an avatar file by its name: png and webp by name, anything else JPEG. */
export function avatarTypeForName(name: string): string {
  const extension = name.toLowerCase().split('.').pop() ?? '';
  if (extension === 'png') return 'image/png';
  if (extension === 'webp') return 'image/webp';
  return 'image/jpeg';
}

/** What an avatar picked in the browser is refused for, or "". */
export function browserAvatarError(file: { size: number; type: string; name: string }): string {
  if (file.size > AVATAR_MAX_BYTES) return '头像图片不能超过 2MB';
  const type = file.type || avatarTypeForName(file.name);
  if (!AVATAR_TYPES.includes(type)) return '头像仅支持 JPEG、PNG 或 WebP 格式';
  return '';
}

export interface AvatarUploadRequest {
  contentType: string;
  contentLength: number;
  localPath?: string;
  bytes?: Blob;
  previewUrl: string;
}

export interface AccountDialogProps {
  open: boolean;
  user: UserProfile | null;
  displayName: string;
  avatarUrl: string;
  busy: boolean;
  error: string;
  notice: string;
  onClose(): void;
  onRefresh(): void;
  onSaveDisplayName(name: string): Promise<void>;
  onChangePassword(current: string, next: string): Promise<void>;
  onUploadAvatar(upload: AvatarUploadRequest): Promise<void>;
}

function readDataUrl(file: Blob): Promise<string> {
  return new Promise((resolve, reject) => {
    const reader = new FileReader();
    reader.onload = () => resolve(String(reader.result ?? ''));
    reader.onerror = () => reject(reader.error);
    reader.readAsDataURL(file);
  });
}

export function AccountDialog(props: AccountDialogProps) {
  const { open, user, displayName, avatarUrl, busy, error, notice, onClose, onRefresh } = props;
  const [name, setName] = useState(displayName);
  const [current, setCurrent] = useState('');
  const [next, setNext] = useState('');
  const [confirm, setConfirm] = useState('');
  const [localError, setLocalError] = useState('');
  const [preview, setPreview] = useState('');
  const fileInput = useRef<HTMLInputElement>(null);
  const remoteAvatar = useRemoteImage(avatarUrl);
  const refresh = useRef(onRefresh);
  refresh.current = onRefresh;

  useEffect(() => {
    if (!open) return;
    setCurrent('');
    setNext('');
    setConfirm('');
    setLocalError('');
    setPreview('');
    refresh.current();
  }, [open]);

  // while open, a new display name from the store replaces the field
  useEffect(() => {
    if (open) setName(displayName);
  }, [open, displayName]);

  if (!open) return null;

  const saveName = async () => {
    const problem = displayNameError(name);
    if (problem) {
      setLocalError(problem);
      return;
    }
    setLocalError('');
    try {
      await props.onSaveDisplayName(name.trim());
    } catch (failure) {
      setLocalError(messageOf(failure) || '保存显示名失败');
    }
  };

  const changePassword = async (event: FormEvent) => {
    event.preventDefault();
    const problem = passwordChangeError(current, next, confirm);
    if (problem) {
      setLocalError(problem);
      return;
    }
    setLocalError('');
    try {
      await props.onChangePassword(current, next);
      setCurrent('');
      setNext('');
      setConfirm('');
    } catch (failure) {
      setLocalError(messageOf(failure) || '修改密码失败');
    }
  };

  const pickInShell = async () => {
    let chosen;
    try {
      chosen = await chooseAvatarImage();
    } catch {
      setLocalError('选择头像失败');
      return;
    }
    if (!chosen) return;
    setLocalError('');
    setPreview(chosen.previewUrl);
    try {
      await props.onUploadAvatar({
        contentType: avatarTypeForName(chosen.path),
        contentLength: chosen.sizeBytes,
        localPath: chosen.path,
        previewUrl: chosen.previewUrl,
      });
    } catch (failure) {
      setLocalError(failureText(failure, '选择头像失败'));
    }
  };

  const pickInBrowser = async (event: ChangeEvent<HTMLInputElement>) => {
    const file = event.target.files?.[0];
    event.target.value = ''; // the same file can be picked again
    if (!file) return;
    const problem = browserAvatarError(file);
    if (problem) {
      setLocalError(problem);
      return;
    }
    setLocalError('');
    try {
      const previewUrl = await readDataUrl(file);
      setPreview(previewUrl);
      await props.onUploadAvatar({
        contentType: file.type || avatarTypeForName(file.name),
        contentLength: file.size,
        bytes: file,
        previewUrl,
      });
    } catch (failure) {
      setLocalError(messageOf(failure) || '上传头像失败');
    }
  };

  const pickAvatar = () => {
    if (busy) return;
    if (isDesktop()) void pickInShell();
    else fileInput.current?.click();
  };

  const shown = preview || remoteAvatar;
  const passwordFields = [
    { id: 'account-current-password', label: '当前密码', autoComplete: 'current-password', placeholder: '输入当前密码', value: current, set: setCurrent },
    { id: 'account-new-password', label: '新密码', autoComplete: 'new-password', placeholder: '至少 8 位', value: next, set: setNext },
    { id: 'account-confirm-password', label: '确认新密码', autoComplete: 'new-password', placeholder: '再次输入新密码', value: confirm, set: setConfirm },
  ];
  const feedback = localError || error;

  return (
    <div className="account-dialog settings-dialog">
      <DialogHeader icon={UserRound} title="账号设置" onClose={onClose} />
      <div className="account-body">
        <section className="account-section">
          <h3 className="account-section-title">个人资料</h3>
          <div className="account-profile-row">
            <div className="account-avatar-container">
              <button type="button" className="account-avatar-btn" title="更换头像" disabled={busy} onClick={pickAvatar}>
                {shown ? (
                  <img className="account-avatar-img" src={shown} alt="" />
                ) : (
                  <span className="account-avatar-placeholder">
                    <UserRound size={30} aria-hidden="true" />
                  </span>
                )}
                <span className="account-avatar-shade" aria-hidden="true" />
                <span className="account-avatar-edit-badge" aria-hidden="true">
                  <Camera size={12} />
                </span>
              </button>
              <input
                ref={fileInput}
                type="file"
                hidden
                accept="image/png,image/jpeg,image/webp"
                onChange={(event) => void pickInBrowser(event)}
              />
            </div>
            <div className="account-profile-info">
              <div className="account-display-name-group">
                <label className="account-input-label" htmlFor="account-display-name">
                  显示名
                </label>
                <div className="account-input-row">
                  <input
                    id="account-display-name"
                    value={name}
                    maxLength={DISPLAY_NAME_MAX}
                    placeholder="输入显示名"
                    disabled={busy}
                    onChange={(event) => setName(event.target.value)}
                  />
                  <button type="button" className="account-submit-btn" disabled={busy} onClick={() => void saveName()}>
                    保存
                  </button>
                </div>
              </div>
              <p className="account-avatar-hint">支持 JPEG/PNG/WebP 格式，不超过 2MB</p>
            </div>
          </div>
        </section>
        <hr className="account-divider" />
        <section className="account-section">
          <h3 className="account-section-title">账号信息</h3>
          <div className="account-info-card">
            <div className="account-readonly-grid">
              <div className="account-readonly-item">
                <span className="account-readonly-label">用户名</span>
                <span className="account-readonly-value">{user?.username || '—'}</span>
              </div>
              <div className="account-readonly-item">
                <span className="account-readonly-label">手机号</span>
                <span className="account-readonly-value">{maskPhone(user?.phoneNumber)}</span>
              </div>
              <div className="account-readonly-item">
                <span className="account-readonly-label">邮箱</span>
                <span className="account-readonly-value">{user?.email || '—'}</span>
              </div>
            </div>
          </div>
        </section>
        <hr className="account-divider" />
        <section className="account-section">
          <h3 className="account-section-title">安全设置</h3>
          <form className="account-password-form" onSubmit={changePassword}>
            {passwordFields.map((field) => (
              <div key={field.id} className="account-form-row is-stacked">
                <label className="account-input-label" htmlFor={field.id}>
                  {field.label}
                </label>
                <input
                  id={field.id}
                  type="password"
                  autoComplete={field.autoComplete}
                  placeholder={field.placeholder}
                  value={field.value}
                  disabled={busy}
                  onChange={(event) => field.set(event.target.value)}
                />
              </div>
            ))}
            <div className="account-form-actions">
              <button type="submit" className="account-submit-btn" disabled={busy}>
                更新密码
              </button>
            </div>
          </form>
        </section>
        {feedback || notice ? (
          <p className={feedback ? 'account-feedback is-error' : 'account-feedback'} role={feedback ? 'alert' : 'status'}>
            {feedback || notice}
          </p>
        ) : null}
      </div>
    </div>
  );
}
