// The song lists in the main window's frame: the views "我的歌单", "我要点歌",
// "推荐" and the search results, the preview bar, the in-page delete dialog of
// the browser preview, the delete-confirm window, and what main does when a
// song was deleted in that window.

import { EVENTS, listenEvent } from '../bridge/events';
import { useFrameStore } from '../frame/frameStore';
import { registerMainListener, registerOverlay, registerSignedInEffect, registerSignedOutReset, registerView, registerWindowView } from '../frame/registry';
import { invokeCommand } from '../bridge/bridge';
import { useAppStore } from '../stores/appStore';
import { useAuthStore } from '../stores/authStore';
import type { QueueItem } from '../types';
import { DeleteConfirmWindow } from './DeleteConfirm';
import {
  activeCloudFilters,
  DeleteDialogOverlay,
  loadActiveCloudList,
  PreviewBarOverlay,
  RecommendView,
  RequestView,
  SearchResultsSlot,
  WorksView,
} from './ListViews';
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

// The cloud list of "我要点歌" and "推荐": loaded whenever the view, the category, the sort or the token
// changes while no search is active. Ending a search changes none of them and reloads nothing.
let shownCloudList = '';
registerSignedInEffect('cloud-lists', ({ token }) => {
  if (!token) {
    shownCloudList = '';
    return;
  }
  const check = () => {
    const filters = activeCloudFilters();
    const key = filters ? JSON.stringify([useAppStore.getState().activeNav, token, filters]) : '';
    if (key === shownCloudList || useAppStore.getState().searchActive) return;
    shownCloudList = key;
    loadActiveCloudList(token);
  };
  check();
  const stops = [useAppStore.subscribe(check), useFrameStore.subscribe(check)];
  return () => stops.forEach((stop) => stop());
});

registerSignedOutReset('lists', () => {
  setPendingDelete(null);
  void useAppStore.getState().stopCloudPreview();
});
