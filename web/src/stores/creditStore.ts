// The credit store: the signed-in user's credit account and log.

import { create } from 'zustand';
import { getCreditAccount, listCreditLogs, redeemCreditCode } from '../cloud/client';
import type { CreditAccount, CreditLogEntry } from '../cloud/types';
import { messageOf } from './failure';

export interface CreditState {
  account: CreditAccount | null;
  logs: CreditLogEntry[];
  loading: boolean;
  redeeming: boolean;
  /** Another window is redeeming: every redeem control is disabled (credits/redeemLock.ts). */
  redeemingElsewhere: boolean;
  error: string;
  loadAccount(token: string): Promise<void>;
  loadLogs(token: string): Promise<void>;
  refresh(token: string): Promise<void>;
  redeemCode(token: string, code: string): Promise<void>;
}

export const useCreditStore = create<CreditState>()((set, get) => ({
  account: null,
  logs: [],
  loading: false,
  redeeming: false,
  redeemingElsewhere: false,
  error: '',

  loadAccount: async (token) => {
    if (!token) return;
    set({ loading: true, error: '' });
    try {
      set({ account: await getCreditAccount(token) });
    } catch (error) {
      set({ error: messageOf(error) || '积分信息加载失败' });
    } finally {
      set({ loading: false });
    }
  },

  loadLogs: async (token) => {
    if (!token) return;
    set({ loading: true, error: '' });
    try {
      set({ logs: (await listCreditLogs(token, 1, 20)).items });
    } catch (error) {
      set({ error: messageOf(error) || '积分流水加载失败' });
    } finally {
      set({ loading: false });
    }
  },

  refresh: async (token) => {
    await Promise.all([get().loadAccount(token), get().loadLogs(token)]);
  },

  redeemCode: async (token, code) => {
    if (!code.trim()) {
      set({ error: '请输入兑换码' });
      return;
    }
    set({ redeeming: true, error: '' });
    try {
      await redeemCreditCode(token, code);
      await get().refresh(token);
    } catch (error) {
      set({ error: messageOf(error) || '兑换码兑换失败' });
      throw error;
    } finally {
      set({ redeeming: false });
    }
  },
}));
