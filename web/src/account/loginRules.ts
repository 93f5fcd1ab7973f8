// The login and registration form's checks, before any cloud call.

export type LoginMode = 'login' | 'register';

export interface LoginInput {
  mode: LoginMode;
  account: string;
  phone: string;
  password: string;
  confirm: string;
}

export const MIN_PASSWORD_LENGTH = 8;

/** Length in characters (a character outside the basic plane counts once). */
export const charCount = (text: string) => Array.from(text).length;

/** The form's error text, or "" when it may be sent. Checked in this order. */
export function loginInputError(input: LoginInput): string {
  if (input.mode === 'login') {
    return !input.account.trim() || !input.password ? '请输入账号和密码' : '';
  }
  if (!input.phone.trim() || !input.password || !input.confirm) return '请填写手机号和密码';
  if (charCount(input.password) < MIN_PASSWORD_LENGTH) return '密码至少需要 8 位';
  if (input.password !== input.confirm) return '两次输入的密码不一致';
  return '';
}

export const FORGOT_PASSWORD_INFO = '如需重置密码，请登录后在「账号设置」中修改，或联系客服协助。';
