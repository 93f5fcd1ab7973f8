// The song lists in the main window's frame: the views "我的歌单", "我要点歌",
// "推荐" and the search results, the preview bar, the in-page delete dialog of
// the browser preview, the delete-confirm window, and what main does when a
// song was deleted in that window.

import { EVENTS, listenEvent } from '../bridge/events';
import { registerMainListener, registerOverlay, registerSignedOutReset, registerView, registerWindowView } from '../frame/registry';
import { invokeCommand } from '../bridge/bridge';
import { useAppStore } from '../stores/appStore';
import { useAuthStore } from '../stores/authStore';
import type { QueueItem } from '../types';
import { DeleteConfirmWindow } from './DeleteConfirm';
import { DeleteDialogOverlay, PreviewBarOverlay, RecommendView, RequestView, SearchResultsSlot, WorksView } from './ListViews';
import { setPendingDelete } from './pendingDelete';

registerView('works', WorksView);
registerView('request', RequestView);
registerView('recommend', RecommendView);
registerView('searchResults', SearchResultsSlot);
registerOverlay('cloud-preview-bar', PreviewBarOverlay, 40);
registerOverlay('delete-confirm-dialog', DeleteDialogOverlay, 300);
registerWindowView('delete-confirm', DeleteConfirmWindow);

/** After a deletion in the delete-confirm window: my playlist, an active search and the queue are read again. */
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

registerMainListener('playlist-changed', () => listenEvent(EVENTS.playlistChanged, () => void reloadAfterPlaylistChange()));

registerSignedOutReset('lists', () => {
  setPendingDelete(null);
  void useAppStore.getState().stopCloudPreview();
});
