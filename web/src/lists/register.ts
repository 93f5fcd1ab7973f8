// The song lists in the main window's frame: the views "我的歌单", "我要点歌",
// "推荐" and the search results, the preview bar, the in-page delete dialog of
// the browser preview, the delete-confirm window, and what main does when a
// song was deleted in that window.

import { EVENTS, listenEvent } from '../bridge/events';
import { useFrameStore } from '../frame/frameStore';
import { registerMainListener, registerOverlay, registerSignedInEffect, registerSignedOutReset, registerView, registerWindowView } from '../frame/registry';
import { useAppStore } from '../stores/appStore';
import { DeleteConfirmWindow } from './DeleteConfirm';
import { FIRST_SCREEN_SONGS, loadGlyphs } from './glyphs';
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
import { reloadAfterPlaylistChange } from './playlistChanged';
import { sortedSongs } from './songOrder';

registerView('works', WorksView);
registerView('request', RequestView);
registerView('recommend', RecommendView);
registerView('searchResults', SearchResultsSlot);
registerOverlay('cloud-preview-bar', PreviewBarOverlay, 40);
registerOverlay('delete-confirm-dialog', DeleteDialogOverlay, 300);
registerWindowView('delete-confirm', DeleteConfirmWindow);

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

// "我的歌单" shows my playlist in the chosen order: when the list changes it is sorted, and the font
// subsets of its first screen are fetched, in a task of its own, so opening the view finds both.
let pendingOrder: ReturnType<typeof setTimeout> | undefined;
useAppStore.subscribe((state, previous) => {
  if (state.songs === previous.songs) return;
  clearTimeout(pendingOrder);
  pendingOrder = setTimeout(() => {
    const sorted = sortedSongs(useAppStore.getState().songs, useFrameStore.getState().worksSort);
    loadGlyphs(sorted.slice(0, FIRST_SCREEN_SONGS).map((song) => `${song.name ?? ''}${song.artist ?? ''}`));
  }, 0);
});
