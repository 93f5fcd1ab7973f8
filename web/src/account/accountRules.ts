// The account dialog's checks and display rules.

import { charCount, MIN_PASSWORD_LENGTH } from './loginRules';

export const DISPLAY_NAME_MAX = 20;

/** The error of a display name about to be saved, or "" when it may be saved. */
export function displayNameError(name: string): string {
  const trimmed = name.trim();
  if (!trimmed) return '显示名不能为空';
  if (charCount(trimmed) > DISPLAY_NAME_MAX) return `显示名不能超过 ${DISPLAY_NAME_MAX} 个字符`;
  return '';
}

/** The error of a password change, or "" when it may be sent. Checked in this order. */
export function passwordChangeError(current: string, next: string, confirm: string): string {
  if (!current || !next) return '请填写当前密码和新密码';
  if (charCount(next) < MIN_PASSWORD_LENGTH) return '新密码至少需要 8 位';
  if (next !== confirm) return '两次输入的新密码不一致';
  return '';
}

/**
 * A phone number as the account dialog shows it: "—" without one; with 7 or
 * more digits the first three, "****" and the last four digits; else as stored.
 */
export function maskPhone(phone: string | null | undefined): string {
  const text = phone ?? '';
  const digits = text.replace(/\D/g, '');
  if (!digits) return '—';
  if (digits.length >= 7) return `${digits.slice(0, 3)}****${digits.slice(-4)}`;
  return text;
}
