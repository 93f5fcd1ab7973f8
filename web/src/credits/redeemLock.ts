// One redeem at a time across all windows. A redeem holds the page-shared
// lock "moravel-credit-redeem" (Web Locks, shared by every window of the
// program) and announces itself with "credit://redeeming", so the redeem
// controls of every window are disabled while it runs; a second redeem that
// starts anyway finds the lock taken and is refused without a call.

import { emitEvent, EVENTS, listenEvent } from '../bridge/events';
import { useCreditStore } from '../stores/creditStore';

export const REDEEM_LOCK = 'moravel-credit-redeem';
export const REDEEM_BUSY_MESSAGE = '正在兑换，请稍候';
/** A window that closed while redeeming never says it ended: its mark expires. */
export const ELSEWHERE_MAX_MS = 60_000;

const PAGE_ID = `${Date.now().toString(36)}-${Math.random().toString(36).slice(2, 10)}`;
let localRunning = false;
let elsewhereTimer: ReturnType<typeof setTimeout> | undefined;

interface LockManagerLike {
  request(name: string, options: { ifAvailable: boolean }, callback: (lock: unknown) => Promise<unknown>): Promise<unknown>;
}

function lockManager(): LockManagerLike | null {
  const locks = (globalThis.navigator as { locks?: LockManagerLike } | undefined)?.locks;
  return locks && typeof locks.request === 'function' ? locks : null;
}

function markElsewhere(running: boolean): void {
  clearTimeout(elsewhereTimer);
  useCreditStore.setState({ redeemingElsewhere: running });
  if (running) elsewhereTimer = setTimeout(() => useCreditStore.setState({ redeemingElsewhere: false }), ELSEWHERE_MAX_MS);
}

/** Every window listens once; a redeem in another window disables this window's controls. */
export function listenForRedeems(): Promise<() => void> {
  return listenEvent(EVENTS.creditRedeeming, (payload) => {
    const { running, origin } = (payload ?? {}) as { running?: unknown; origin?: unknown };
    if (origin === PAGE_ID) return;
    markElsewhere(running === true);
  });
}

/**
 * Runs `redeem` as the only redeem of the program; rejects with
 * REDEEM_BUSY_MESSAGE, without running it, while another one runs.
 */
export async function exclusiveRedeem<T>(redeem: () => Promise<T>): Promise<T> {
  if (localRunning || useCreditStore.getState().redeemingElsewhere) throw new Error(REDEEM_BUSY_MESSAGE);
  localRunning = true;
  const run = async () => {
    void emitEvent(EVENTS.creditRedeeming, { running: true, origin: PAGE_ID });
    try {
      return await redeem();
    } finally {
      void emitEvent(EVENTS.creditRedeeming, { running: false, origin: PAGE_ID });
    }
  };
  try {
    const locks = lockManager();
    if (!locks) return await run();
    let result: { value: T } | null = null;
    await locks.request(REDEEM_LOCK, { ifAvailable: true }, async (lock) => {
      if (!lock) return;
      result = { value: await run() };
    });
    if (!result) throw new Error(REDEEM_BUSY_MESSAGE);
    return (result as { value: T }).value;
  } finally {
    localRunning = false;
  }
}
