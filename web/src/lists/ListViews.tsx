// The main window's list views: "我的歌单", "我要点歌", "推荐" and the search
// results, wired to the app store, the frame's view state and notices, and the
// conversion flow; and the preview bar overlay with the in-page delete dialog.

import { FolderOpen } from 'lucide-react';
import { useCallback, useMemo } from 'react';
import { chooseLibraryFolder, isDesktop } from '../bridge/bridge';
import type { CloudTrack } from '../cloud/types';
import { categoryTabs, showNotice, useFrameStore, type RequestSort, type WorksSort } from '../frame/frameStore';
import { openDeleteConfirm } from '../frame/openings';
import { useAppStore } from '../stores/appStore';
import { useAuthStore } from '../stores/authStore';
import { messageOf } from '../stores/failure';
import type { Song } from '../types';
import { Select } from '../ui/Select';
import { CloudPreviewBar } from './CloudPreviewBar';
import { CloudTrackTable, type PreviewState } from './CloudTrackTable';
import { requestConversion, useConversionLink } from './conversionLink';
import { DeleteConfirmDialog } from './DeleteConfirm';
import { buildKaraokeIndex, generatedTrackIds } from './karaokeIndex';
import { singWithNotice, togglePreviewWithNotice, wholePage } from './listActions';
import { setPendingDelete, usePendingDelete } from './pendingDelete';
import { SearchResultsView } from './SearchResultsView';
import { sortedSongs } from './songOrder';
import { SongTable } from './SongTable';

const WORKS_SORTS = [
  { value: 'time', label: '按时间' },
  { value: 'name', label: '按歌名' },
];

const REQUEST_SORTS = [
  { value: 'latest', label: '最新' },
  { value: 'hot', label: '最热' },
];

const sing = (song: Song) => void singWithNotice(song, showNotice);
const togglePreview = (track: CloudTrack) => void togglePreviewWithNotice(track, showNotice);
const convert = (track: CloudTrack) => void requestConversion(track);

/** "加载中..." and the app store's error in bold, beside the view's controls. */
function ViewStatus({ loading }: { loading: boolean }) {
  const error = useAppStore((state) => state.error);
  if (!loading && !error) return null;
  return (
    <span className="list-view-status" role="status">
      {loading ? <span>加载中...</span> : null}
      {error ? <strong className="list-view-error" role="alert">{error}</strong> : null}
    </span>
  );
}

function usePreviewState(): PreviewState {
  const preview = useAppStore((state) => state.cloudPreview);
  return useMemo(
    () => ({ trackId: preview.track?.id ?? null, playing: preview.status.is_playing, loading: preview.loading }),
    [preview.track, preview.status.is_playing, preview.loading],
  );
}

function useGenerated(): ReadonlySet<number> {
  const songs = useAppStore((state) => state.songs);
  return useMemo(() => generatedTrackIds(songs), [songs]);
}

/** Delete of a my-playlist song: its own window in the desktop program, an in-page dialog in the preview. */
export function askDelete(song: Song): void {
  setPendingDelete(song);
  if (isDesktop()) void openDeleteConfirm(song);
}

export function WorksView() {
  const songs = useAppStore((state) => state.songs);
  const loading = useAppStore((state) => state.loading);
  const libraryPath = useAppStore((state) => state.config?.library_path ?? '');
  const sort = useFrameStore((state) => state.worksSort);
  const highlight = useFrameStore((state) => state.highlightSongId);
  const sorted = sortedSongs(songs, sort);

  const chooseLibrary = async () => {
    try {
      const path = await chooseLibraryFolder();
      if (path) await useAppStore.getState().scanLibrary(path);
    } catch (error) {
      showNotice(messageOf(error) || '选择曲库目录失败');
    }
  };

  return (
    <div className="list-view works-view">
      <div className="list-view-toolbar">
        <button type="button" className="list-view-button" onClick={() => void chooseLibrary()}>
          <FolderOpen size={15} aria-hidden="true" />
          配置本地歌单
        </button>
        {libraryPath ? (
          <span className="list-view-path" title={libraryPath}>
            {libraryPath}
          </span>
        ) : null}
        <ViewStatus loading={loading} />
        <span className="list-view-spacer" />
        <Select
          value={sort}
          options={WORKS_SORTS}
          onChange={(value) => useFrameStore.setState({ worksSort: value as WorksSort })}
          ariaLabel="排序"
          size="compact"
        />
      </div>
      <SongTable songs={sorted} mode="works" highlightId={highlight} onSing={sing} onDelete={askDelete} />
    </div>
  );
}

export interface CloudFilters {
  sort: string;
  categoryCodes: string[];
  recommended: boolean | undefined;
}

const RECOMMEND_FILTERS: CloudFilters = { sort: 'latest', categoryCodes: [], recommended: true };

/** The filters of the cloud list shown by the active view, or null when it shows none. */
export function activeCloudFilters(): CloudFilters | null {
  const view = useAppStore.getState().activeNav;
  if (view === 'recommend') return RECOMMEND_FILTERS;
  if (view !== 'request') return null;
  const frame = useFrameStore.getState();
  const tabs = categoryTabs(frame.categories);
  const tab = tabs.find((entry) => entry.code === frame.categoryCode) ?? tabs[0]!;
  return { sort: frame.requestSort, categoryCodes: tab.categoryCodes, recommended: undefined };
}

/**
 * The first load of a cloud list runs when the view, the category, the sort or the token changes
 * while no search is active (register.ts watches them); a view that comes back after a search
 * keeps its list.
 */
export function loadActiveCloudList(token: string): void {
  const filters = activeCloudFilters();
  if (!token || !filters) return;
  void useAppStore.getState().fetchCloudSongsInitial(token, '', filters.sort, filters.categoryCodes, filters.recommended);
}

/** The cloud list of the active view, with "加载更多" on its filters. */
function CloudListTable() {
  const token = useAuthStore((state) => state.accessToken);
  const tracks = useAppStore((state) => state.cloudTracks);
  const page = useAppStore((state) => state.cloudPage);
  const loading = useAppStore((state) => state.cloudLoading);
  const progress = useConversionLink((state) => state.progress);
  const generated = useGenerated();
  const preview = usePreviewState();

  const loadMore = useCallback(
    (next: number, options: { append: boolean }) => {
      const filters = activeCloudFilters();
      if (!token || !filters) return;
      void useAppStore
        .getState()
        .fetchCloudSongs(token, '', filters.sort, filters.categoryCodes, filters.recommended, wholePage(next), options);
    },
    [token],
  );

  return (
    <CloudTrackTable
      tracks={tracks}
      page={page}
      loading={loading}
      progress={progress}
      generated={generated}
      preview={preview}
      onLoadMore={loadMore}
      onRequestConversion={convert}
      onTogglePreview={togglePreview}
    />
  );
}

export function RequestView() {
  const sort = useFrameStore((state) => state.requestSort);
  const categories = useFrameStore((state) => state.categories);
  const selected = useFrameStore((state) => state.categoryCode);
  const loading = useAppStore((state) => state.cloudLoading);
  const tabs = useMemo(() => categoryTabs(categories), [categories]);
  const tab = tabs.find((entry) => entry.code === selected) ?? tabs[0]!;
  return (
    <div className="list-view request-view">
      <div className="list-view-toolbar">
        <div className="category-tabs" role="tablist" aria-label="歌曲分类">
          {tabs.map((entry) => (
            <button
              key={entry.code}
              type="button"
              role="tab"
              aria-selected={entry.code === tab.code}
              className={entry.code === tab.code ? 'category-tab is-active' : 'category-tab'}
              onClick={() => useFrameStore.getState().setCategoryCode(entry.code)}
            >
              {entry.label}
            </button>
          ))}
        </div>
        <ViewStatus loading={loading} />
        <span className="list-view-spacer" />
        <Select
          value={sort}
          options={REQUEST_SORTS}
          onChange={(value) => useFrameStore.setState({ requestSort: value as RequestSort })}
          ariaLabel="排序"
          size="compact"
        />
      </div>
      <CloudListTable />
    </div>
  );
}

export function RecommendView() {
  const loading = useAppStore((state) => state.cloudLoading);
  const error = useAppStore((state) => state.error);
  return (
    <div className="list-view recommend-view">
      {loading || error ? (
        <div className="list-view-toolbar">
          <ViewStatus loading={loading} />
        </div>
      ) : null}
      <CloudListTable />
    </div>
  );
}

export function SearchResultsSlot() {
  const token = useAuthStore((state) => state.accessToken);
  const query = useAppStore((state) => state.searchQuery);
  const localHits = useAppStore((state) => state.searchLocalHits);
  const cloudHits = useAppStore((state) => state.searchCloudHits);
  const cloudPage = useAppStore((state) => state.searchCloudPage);
  const loading = useAppStore((state) => state.searchLoading);
  const error = useAppStore((state) => state.searchError);
  const songs = useAppStore((state) => state.songs);
  const karaokeIndex = useMemo(() => buildKaraokeIndex(songs), [songs]);
  const progress = useConversionLink((state) => state.progress);
  const generated = useGenerated();
  const preview = usePreviewState();
  const loadMore = useCallback(
    (next: number, options: { append: boolean }) =>
      void useAppStore.getState().fetchSearchCloudPage(token, wholePage(next), options),
    [token],
  );
  return (
    <SearchResultsView
      query={query}
      localHits={localHits}
      cloudHits={cloudHits}
      cloudPage={cloudPage}
      loading={loading}
      error={error}
      karaokeIndex={karaokeIndex}
      generated={generated}
      progress={progress}
      preview={preview}
      onLoadMore={loadMore}
      onSing={sing}
      onRequestConversion={convert}
      onTogglePreview={togglePreview}
    />
  );
}

export function PreviewBarOverlay() {
  const preview = useAppStore((state) => state.cloudPreview);
  const app = useAppStore.getState();
  return (
    <CloudPreviewBar
      preview={preview}
      onTogglePlayback={app.toggleCloudPreviewPlayback}
      onClose={app.stopCloudPreview}
      onRefresh={app.refreshCloudPreviewStatus}
    />
  );
}

/** Browser preview mode: the delete confirmation as a dialog of the main window. */
export function DeleteDialogOverlay() {
  const song = usePendingDelete((state) => state.song);
  if (!song || isDesktop()) return null;
  const confirm = (target: Song) => {
    setPendingDelete(null);
    useAppStore
      .getState()
      .removeFromPlaylist(target)
      .catch((error) => showNotice(messageOf(error) || '删除失败'));
  };
  return <DeleteConfirmDialog song={song} onCancel={() => setPendingDelete(null)} onConfirm={confirm} />;
}
