// What the main window does when the delete-confirm window reports a deletion.

import { invokeCommand } from '../bridge/bridge';
import { useAppStore } from '../stores/appStore';
import { useAuthStore } from '../stores/authStore';
import type { QueueItem } from '../types';
import { setPendingDelete } from './pendingDelete';

/** My playlist, an active search (at the cloud page it shows) and the queue are read again. */
export async function reloadAfterPlaylistChange(): Promise<void> {
  setPendingDelete(null);
  const app = useAppStore.getState();
  const reloads: Promise<unknown>[] = [app.searchSongs('')];
  if (app.searchActive && app.searchQuery.trim()) {
    reloads.push(app.runGlobalSearch(useAuthStore.getState().accessToken, app.searchQuery, app.searchCloudPage?.page ?? 1));
  }
  reloads.push(
    invokeCommand<QueueItem[]>('queue_list')
      .then((queued) => useAppStore.setState({ queued }))
      .catch(() => undefined),
  );
  await Promise.all(reloads);
}
