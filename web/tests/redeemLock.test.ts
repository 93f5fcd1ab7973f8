// One redeem at a time across windows: a redeem announced by another window
// disables this one's, a lock held elsewhere refuses without a call, and a
// mark left by a window that closed mid-redeem expires.

import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { ELSEWHERE_MAX_MS, exclusiveRedeem, listenForRedeems, REDEEM_BUSY_MESSAGE } from '../src/credits/redeemLock';
import { useCreditStore } from '../src/stores/creditStore';
import { installFakeShell, type FakeShell } from './fakeShell';

/** A lock manager shared by "all windows": a name is held by one holder at a time. */
function fakeLocks() {
  const held = new Set<string>();
  return {
    held,
    request: async (name: string, _options: { ifAvailable: boolean }, callback: (lock: unknown) => Promise<unknown>) => {
      if (held.has(name)) return callback(null);
      held.add(name);
      try {
        return await callback({ name });
      } finally {
        held.delete(name);
      }
    },
  };
}

let shell: FakeShell;
let locks: ReturnType<typeof fakeLocks>;
let stop: () => void;

beforeEach(async () => {
  shell = installFakeShell('credit');
  locks = fakeLocks();
  vi.stubGlobal('navigator', { ...navigator, locks });
  useCreditStore.setState({ redeeming: false, redeemingElsewhere: false });
  stop = await listenForRedeems();
});

afterEach(() => {
  stop();
  shell.remove();
  vi.unstubAllGlobals();
  vi.useRealTimers();
});

const announced = () =>
  shell.calls.filter((call) => call.name === 'credit://redeeming').map((call) => (call.args as { running: boolean }).running);

describe('one redeem at a time', () => {
  it('announces its start and end to the other windows and refuses a second one meanwhile', async () => {
    let finish!: () => void;
    let calls = 0;
    const first = exclusiveRedeem(async () => {
      calls += 1;
      await new Promise<void>((resolve) => (finish = resolve));
      return 'done';
    });
    await vi.waitFor(() => expect(calls).toBe(1));
    await expect(exclusiveRedeem(async () => void (calls += 1))).rejects.toThrow(REDEEM_BUSY_MESSAGE);
    finish();
    await expect(first).resolves.toBe('done');
    expect(calls).toBe(1);
    expect(announced()).toEqual([true, false]);
    // its own announcements do not disable this window
    expect(useCreditStore.getState().redeemingElsewhere).toBe(false);
  });

  it('a redeem announced by another window disables this one until it ends', async () => {
    shell.deliver('credit://redeeming', { running: true, origin: 'main-page' });
    expect(useCreditStore.getState().redeemingElsewhere).toBe(true);
    let called = false;
    await expect(exclusiveRedeem(async () => void (called = true))).rejects.toThrow(REDEEM_BUSY_MESSAGE);
    shell.deliver('credit://redeeming', { running: false, origin: 'main-page' });
    expect(useCreditStore.getState().redeemingElsewhere).toBe(false);
    expect(called).toBe(false);
  });

  it('the lock held by another window refuses without a call, even before its announcement arrives', async () => {
    locks.held.add('moravel-credit-redeem');
    let called = false;
    await expect(exclusiveRedeem(async () => void (called = true))).rejects.toThrow(REDEEM_BUSY_MESSAGE);
    expect(called).toBe(false);
    locks.held.clear();
    await expect(exclusiveRedeem(async () => 'ok')).resolves.toBe('ok');
  });

  it('forgets the mark of a window that never said it ended', () => {
    vi.useFakeTimers();
    shell.deliver('credit://redeeming', { running: true, origin: 'closed-page' });
    vi.advanceTimersByTime(ELSEWHERE_MAX_MS - 1);
    expect(useCreditStore.getState().redeemingElsewhere).toBe(true);
    vi.advanceTimersByTime(1);
    expect(useCreditStore.getState().redeemingElsewhere).toBe(false);
  });
});
