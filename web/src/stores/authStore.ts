// The auth store: the signed-in session of one window, started from the
// session persisted in local storage.

import { create } from 'zustand';
import { isDesktop } from '../bridge/bridge';
import { STORAGE_KEYS, storageGet, storageRemove, storageSet } from '../bridge/storageKeys';
import {
  changeMyPassword,
  confirmAvatarUpload,
  getMyProfile,
  loginAccount,
  registerAccount,
  requestAvatarUploadUrl,
  setSessionTokenSource,
  updateMyProfile,
  uploadToSignedUrl,
} from '../cloud/client';
import { mock as previewCloud } from '../cloud/previewCloud';
import type { AuthSession, UserProfile } from '../cloud/types';

/** A session record when it has an access token and a user id, else null. */
export function validSession(value: unknown): AuthSession | null {
  if (!value || typeof value !== 'object') return null;
  const session = value as Partial<AuthSession>;
  if (typeof session.accessToken !== 'string' || !session.accessToken) return null;
  const id = session.user?.id;
  if (id === undefined || id === null || id === ('' as unknown)) return null;
  return session as AuthSession;
}

/** The persisted session, or null when it is missing, broken or lacks a token or user id. */
export function readPersistedSession(): AuthSession | null {
  const text = storageGet(STORAGE_KEYS.auth);
  if (text === null) return null;
  try {
    return validSession(JSON.parse(text));
  } catch {
    return null;
  }
}

const trimmed = (value: string | null | undefined) => (value ?? '').trim();

export function displayNameOf(user: UserProfile | null | undefined): string {
  if (!user) return '';
  const display = trimmed(user.displayName);
  if (display) return display;
  const full = `${user.firstName ?? ''}${user.lastName ?? ''}`.trim();
  if (full) return full;
  return user.username || user.email || '';
}

interface AuthFields {
  session: AuthSession | null;
  user: UserProfile | null;
  accessToken: string;
  displayName: string;
  avatarUrl: string;
  isAuthenticated: boolean;
}

function fieldsOf(session: AuthSession | null): AuthFields {
  return {
    session,
    user: session?.user ?? null,
    accessToken: session?.accessToken ?? '',
    displayName: displayNameOf(session?.user),
    avatarUrl: trimmed(session?.user?.avatarUrl),
    isAuthenticated: !!session?.accessToken,
  };
}

export interface AvatarUpload {
  contentType: string;
  contentLength: number;
  localPath?: string | null;
  bytes?: Blob | ArrayBuffer | Uint8Array | null;
  previewUrl?: string;
}

export interface AuthState extends AuthFields {
  /** Takes a session another window signed in or out with; storage was written by that window. */
  adopt(session: AuthSession | null): void;
  login(account: string, password: string): Promise<AuthSession>;
  register(payload: { phoneNumber: string; password: string }): Promise<AuthSession>;
  logout(): void;
  refreshProfile(): Promise<UserProfile | null>;
  updateDisplayName(name: string): Promise<UserProfile>;
  changePassword(current: string, next: string): Promise<void>;
  updateAvatar(upload: AvatarUpload): Promise<UserProfile>;
}

export const useAuthStore = create<AuthState>()((set, get) => {
  const apply = (session: AuthSession) => {
    storageSet(STORAGE_KEYS.auth, JSON.stringify(session));
    set(fieldsOf(session));
  };
  // A profile answer is applied only while its session is still the window's
  // own, and a refresh only while no later refresh or change has begun or ended:
  // an answer that left the cloud before a rename never puts the old name back.
  let profileGeneration = 0;
  const applyProfile = (token: string, user: UserProfile, generation: number) => {
    if (get().accessToken !== token || generation !== profileGeneration) return;
    apply({ accessToken: token, user });
  };
  const requireToken = () => {
    const token = get().accessToken;
    if (!token) throw new Error('未登录');
    return token;
  };

  return {
    ...fieldsOf(readPersistedSession()),

    adopt: (session) => set(fieldsOf(validSession(session))),

    login: async (account, password) => {
      const session = await loginAccount({ account: account.trim(), password });
      apply(session);
      return session;
    },

    register: async ({ phoneNumber, password }) => {
      const session = await registerAccount({ phoneNumber: phoneNumber.trim(), password });
      apply(session);
      return session;
    },

    logout: () => {
      storageRemove(STORAGE_KEYS.auth);
      set(fieldsOf(null));
    },

    refreshProfile: async () => {
      const token = get().accessToken;
      if (!token) return null;
      const generation = ++profileGeneration;
      const user = await getMyProfile(token);
      applyProfile(token, user, generation);
      return user;
    },

    updateDisplayName: async (name) => {
      const token = requireToken();
      const user = await updateMyProfile(token, { displayName: name.trim() });
      applyProfile(token, user, ++profileGeneration);
      return user;
    },

    changePassword: async (current, next) => {
      const token = requireToken();
      await changeMyPassword(token, { currentPassword: current, newPassword: next });
    },

    updateAvatar: async (upload) => {
      const token = requireToken();
      const desktop = isDesktop();
      // in the preview test build the mock's functions sit behind the test gate, and so answer later
      if (!desktop) await previewCloud.setMockAvatarPreview(upload.previewUrl ?? '');
      const ticket = await requestAvatarUploadUrl(token, {
        contentType: upload.contentType,
        contentLength: upload.contentLength,
      });
      if (desktop) {
        const contentType = ticket.contentType || upload.contentType;
        if (upload.localPath) {
          await uploadToSignedUrl({ uploadUrl: ticket.uploadUrl, localPath: upload.localPath, contentType });
        } else if (upload.bytes) {
          await uploadToSignedUrl({ uploadUrl: ticket.uploadUrl, bytes: upload.bytes, contentType });
        } else {
          throw new Error('缺少头像文件');
        }
      }
      const user = await confirmAvatarUpload(token, { objectKey: ticket.objectKey });
      applyProfile(token, user, ++profileGeneration);
      return user;
    },
  };
});

// every call that carries a token is checked against this window's session
setSessionTokenSource(() => useAuthStore.getState().accessToken);
