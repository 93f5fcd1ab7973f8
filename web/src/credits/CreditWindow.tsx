// The credit window ("credit"): the credit dialog, always open, wired to the
// credit store and the session. In browser preview mode the main window shows
// it as an in-page dialog: notices go to main's toast and no events are sent.

import { useEffect, useState } from 'react';
import { closeCurrentWindow } from '../bridge/bridge';
import { emitEvent, EVENTS, listenEvent, payloadField } from '../bridge/events';
import { readHandoff } from '../bridge/handoff';
import { showNotice, useFrameStore, type CreditTab } from '../frame/frameStore';
import type { WindowViewProps } from '../frame/registry';
import { currentAccessToken } from '../session/session';
import { useAuthStore } from '../stores/authStore';
import { useCreditStore } from '../stores/creditStore';
import { CREDIT_TABS, CreditDialog } from './CreditDialog';
import { exclusiveRedeem, listenForRedeems, REDEEM_BUSY_MESSAGE } from './redeemLock';

export const REDEEM_DONE_NOTICE = '兑换成功，积分已刷新';

export function isCreditTab(value: unknown): value is CreditTab {
  return CREDIT_TABS.some((tab) => tab.id === value);
}

function firstTab(inPage: boolean): CreditTab {
  if (inPage) return useFrameStore.getState().creditTab;
  const tab = readHandoff<{ tab?: unknown }>('credit')?.tab;
  return isCreditTab(tab) ? tab : 'logs';
}

function refresh(): void {
  const token = currentAccessToken();
  if (token) void useCreditStore.getState().refresh(token);
}

/** Redeems with the window's current session, the only redeem of the program while it runs. */
export async function redeemOnce(code: string): Promise<void> {
  const token = currentAccessToken();
  try {
    await exclusiveRedeem(() => useCreditStore.getState().redeemCode(token, code));
  } catch (error) {
    if (error instanceof Error && error.message === REDEEM_BUSY_MESSAGE) useCreditStore.setState({ error: REDEEM_BUSY_MESSAGE });
    throw error;
  }
}

export function CreditWindow({ onClose }: WindowViewProps) {
  const inPage = onClose !== undefined;
  const token = useAuthStore((state) => state.accessToken);
  const account = useCreditStore((state) => state.account);
  const logs = useCreditStore((state) => state.logs);
  const loading = useCreditStore((state) => state.loading);
  const redeeming = useCreditStore((state) => state.redeeming || state.redeemingElsewhere);
  const error = useCreditStore((state) => state.error);
  const pageTab = useFrameStore((state) => state.creditTab);
  const [tab, setTab] = useState<CreditTab>(() => firstTab(inPage));

  useEffect(() => {
    if (token) void useCreditStore.getState().refresh(token);
  }, [token]);

  // main opened the dialog again on another tab
  useEffect(() => {
    if (inPage) setTab(pageTab);
  }, [inPage, pageTab]);

  useEffect(() => {
    if (inPage) return;
    const stops = [
      listenEvent(EVENTS.creditOpen, (payload) => {
        const next = payloadField(payload, 'tab');
        if (isCreditTab(next)) setTab(next);
        refresh();
      }),
      listenForRedeems(),
    ];
    return () => stops.forEach((stop) => void stop.then((unlisten) => unlisten()));
  }, [inPage]);

  const notice = (message: string) => {
    if (inPage) showNotice(message);
    else void emitEvent(EVENTS.appNotice, { message });
  };

  const redeem = async (code: string) => {
    await redeemOnce(code);
    if (!inPage) void emitEvent(EVENTS.creditChanged, { reason: 'redeem' });
    notice(REDEEM_DONE_NOTICE);
  };

  return (
    <CreditDialog
      open
      tab={tab}
      account={account}
      logs={logs}
      loading={loading}
      redeeming={redeeming}
      error={error}
      onTabChange={setTab}
      onClose={() => (onClose ? onClose() : void closeCurrentWindow())}
      onRefresh={refresh}
      onRedeem={redeem}
      onNotice={notice}
    />
  );
}
