// The main window's software-update checks; their state is the update store
// (stores/updateStore.ts). The updater itself (the native check and install,
// the update window) is reached through `updaterBridge`, which the
// software-update feature installs with `setUpdaterBridge`; until then a check
// fails with a clear message.

import { closeWindow, invokeCommand } from '../bridge/bridge';
import { emitEvent, EVENTS } from '../bridge/events';
import { messageOf } from '../stores/failure';
import {
  initialUpdateFields,
  updateStatePayload,
  useUpdateStore,
  type RackStatusSummary,
  type UpdateInfo,
  type UpdateStatus,
} from '../stores/updateStore';
import { showNotice } from './frameStore';
import { openPluginUpdateWindow, openSubWindow } from './openings';

export interface UpdaterBridge {
  /** The update found, or null when the program is up to date; rejects with a message on failure. */
  check(): Promise<UpdateInfo | null>;
}

export const UPDATER_UNAVAILABLE = '软件更新暂不可用';

let updaterBridge: UpdaterBridge = {
  check: () => Promise.reject(new Error(UPDATER_UNAVAILABLE)),
};

export function setUpdaterBridge(bridge: UpdaterBridge): void {
  updaterBridge = bridge;
}

const BUSY: readonly UpdateStatus[] = ['checking', 'downloading', 'installing'];

export type CheckResult = 'busy' | 'available' | 'latest' | 'error';

/**
 * The software update check. With `feedback` (the user asked) a found update
 * opens the update window, "nothing new" shows a notice and closes the update
 * window, and an error shows its text. Without feedback (start-up, opening the
 * "更多" menu) nothing is shown and an open update window stays open.
 */
export async function checkSoftwareUpdate(feedback: boolean): Promise<CheckResult> {
  if (BUSY.includes(useUpdateStore.getState().status)) return 'busy';
  useUpdateStore.setState({ status: 'checking', error: '' });
  let update: UpdateInfo | null;
  try {
    update = await updaterBridge.check();
  } catch (error) {
    const text = messageOf(error) || '软件更新检查失败';
    useUpdateStore.setState({ status: 'error', update: null, error: text });
    if (feedback) showNotice(text);
    return 'error';
  }
  if (update) {
    useUpdateStore.setState({ status: 'available', update });
    if (feedback) await openUpdateWindow();
    return 'available';
  }
  useUpdateStore.setState({ status: 'latest', update: null });
  if (feedback) {
    showNotice('当前已是最新版本');
    await closeWindow('update');
  }
  return 'latest';
}

async function openUpdateWindow(): Promise<void> {
  await openSubWindow('update', { event: { name: EVENTS.updateState, payload: updateStatePayload() } });
}

export async function loadRackStatus(): Promise<RackStatusSummary | null> {
  try {
    const rackStatus = await invokeCommand<RackStatusSummary>('vocal_rack_status');
    useUpdateStore.setState({ rackStatus, rackStatusLoaded: true });
    return rackStatus;
  } catch {
    useUpdateStore.setState({ rackStatus: null, rackStatusLoaded: true });
    return null;
  }
}

/** After "nothing new": the rack plug-ins may still want an update. */
async function offerPluginUpdate(): Promise<void> {
  const rack = await loadRackStatus();
  if (rack?.bundledPluginPresent === true && (rack.updateRequired === true || rack.allInstalled === false)) {
    await openPluginUpdateWindow();
  }
}

/** The software update action of the sidebar, the "软件更新" entry and a toast. */
export async function softwareUpdateAction(): Promise<void> {
  const { status } = useUpdateStore.getState();
  if (status === 'latest') {
    showNotice('当前已是最新版本');
    await offerPluginUpdate();
    return;
  }
  if (status === 'available' || status === 'downloading' || status === 'installing') {
    await openUpdateWindow();
    return;
  }
  if ((await checkSoftwareUpdate(true)) === 'latest') await offerPluginUpdate();
}

let automaticCheckDone = false;

/** Once per window lifetime, at the first sign-in: the check without feedback, then the rack status. */
export async function automaticUpdateCheck(): Promise<void> {
  if (automaticCheckDone) return;
  automaticCheckDone = true;
  await checkSoftwareUpdate(false);
  await loadRackStatus();
}

/** Each time the "更多" menu opens: the rack status, and a quiet check unless one is known or running. */
export function menuOpenedUpdateCheck(): void {
  void loadRackStatus();
  const { status } = useUpdateStore.getState();
  if (status === 'available' || BUSY.includes(status)) return;
  void checkSoftwareUpdate(false);
}

/** Sends "update://state" whenever the update, its status, progress or error changes. Returns the stop function. */
export function broadcastUpdateState(): () => void {
  return useUpdateStore.subscribe((state, previous) => {
    if (
      state.update === previous.update &&
      state.status === previous.status &&
      state.progress === previous.progress &&
      state.error === previous.error
    ) {
      return;
    }
    void emitEvent(EVENTS.updateState, updateStatePayload(state));
  });
}

/** Test hook: a fresh window lifetime. */
export function resetUpdateState(): void {
  automaticCheckDone = false;
  useUpdateStore.setState(initialUpdateFields());
}
