// The app store's list actions when requests overlap, against a stand-in shell
// whose native commands answer when the test says: a superseded answer never
// replaces a newer one. Also the preview's refusals and the delete that stops
// the song it removes.

import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { initialAppFields, initialPlayerStatus, PREVIEW_REFUSED_WHILE_SINGING, useAppStore } from '../src/stores/appStore';
import type { PlayerStatus, Song } from '../src/types';
import { installFakeShell, type FakeShell } from './fakeShell';
import { useAuthStore } from '../src/stores/authStore';
import { usePendingDelete } from '../src/lists/pendingDelete';
import { reloadAfterPlaylistChange } from '../src/lists/playlistChanged';

const app = () => useAppStore.getState();

interface Pending {
  path: string;
  resolve: (value: unknown) => void;
  reject: (reason: unknown) => void;
}

let shell: FakeShell;
let pending: Pending[];

/** Each cloud call waits until the test answers it. */
function holdCloudCalls() {
  shell.commands.cloud_api_request = (args) =>
    new Promise((resolve, reject) => {
      const request = args.request as { path: string };
      pending.push({ path: request.path, resolve, reject });
    });
}

const track = (id: number) => ({ id, title: `t${id}`, artist: 'a', folderName: `f${id}`, categories: [], tracks: {} });

function answerPage(call: Pending, ids: number[], page: number, totalPages: number) {
  call.resolve({
    status: 200,
    body: { code: 0, message: 'ok', data: { items: ids.map(track), page, pageSize: 20, total: totalPages * 20, totalPages } },
  });
}

const callFor = (fragment: string) => {
  const call = pending.find((item) => item.path.includes(fragment));
  if (!call) throw new Error(`no pending call for ${fragment}: ${pending.map((p) => p.path).join(' ')}`);
  pending = pending.filter((item) => item !== call);
  return call;
};

const flush = () => new Promise((resolve) => setTimeout(resolve, 0));

beforeEach(() => {
  localStorage.clear();
  useAppStore.setState(initialAppFields());
  shell = installFakeShell('main');
  // calls carry only the window's session: sign in with the token the cases use
  useAuthStore.getState().adopt({ accessToken: 'tok', user: { id: 1 } });
  pending = [];
  holdCloudCalls();
});

afterEach(() => {
  shell.remove();
  useAuthStore.getState().adopt(null);
});

describe('overlapping list loads', () => {
  it('two first loads answered in reverse order leave the newer list', async () => {
    const older = app().fetchCloudSongsInitial('tok', '', 'latest', ['rock']);
    const newer = app().fetchCloudSongsInitial('tok', '', 'latest', ['jazz']);
    await flush();
    answerPage(callFor('categoryCodes=jazz'), [2], 1, 1);
    await newer;
    expect(app().cloudLoading).toBe(false);
    answerPage(callFor('categoryCodes=rock'), [1], 1, 3);
    await older;
    expect(app().cloudTracks.map((t) => t.id)).toEqual([2]);
    expect(app().cloudPage).toMatchObject({ page: 1, totalPages: 1 });
    // the old load asked for nothing more after it was superseded
    await flush();
    expect(pending).toEqual([]);
  });

  it('an old load failing late neither sets the error nor clears the newer load’s busy flag', async () => {
    const older = app().fetchCloudSongs('tok', '', 'latest', [], undefined, 1);
    const newer = app().fetchCloudSongs('tok', '', 'hot', [], undefined, 1);
    await flush();
    callFor('sort=latest').resolve({ status: 500, body: { code: 1, message: '旧请求失败' } });
    await older;
    expect(app()).toMatchObject({ error: '', cloudLoading: true });
    answerPage(callFor('sort=hot'), [5, 6], 1, 2);
    await newer;
    expect(app()).toMatchObject({ error: '', cloudLoading: false });
    expect(app().cloudTracks.map((t) => t.id)).toEqual([5, 6]);
  });

  it('a page appended after the filter changed is dropped', async () => {
    const first = app().fetchCloudSongsInitial('tok', '', 'latest', []);
    await flush();
    answerPage(callFor('page=1'), [1, 2], 1, 5);
    await flush();
    answerPage(callFor('page=2'), [3], 2, 5);
    await flush();
    answerPage(callFor('page=3'), [4], 3, 5);
    await first;
    const more = app().fetchCloudSongs('tok', '', 'latest', [], undefined, 4, { append: true });
    const other = app().fetchCloudSongsInitial('tok', '', 'hot', []);
    await flush();
    answerPage(callFor('sort=hot'), [9], 1, 1);
    await other;
    answerPage(callFor('page=4'), [5], 4, 5);
    await more;
    expect(app().cloudTracks.map((t) => t.id)).toEqual([9]);
    expect(app().cloudLoadedMaxPage).toBe(1);
  });

  it('two searches answered in reverse order leave the newer hits; a page 2 of the old query is dropped', async () => {
    shell.commands.my_playlist_search = (args) => [{ id: `local-${String(args.query)}` }];
    const older = app().runGlobalSearch('tok', 'old');
    const newer = app().runGlobalSearch('tok', 'new');
    await flush();
    answerPage(callFor('keyword=new'), [20, 21], 1, 2);
    await newer;
    answerPage(callFor('keyword=old'), [10], 1, 1);
    await older;
    expect(app().searchLocalHits.map((s) => s.id)).toEqual(['local-new']);
    expect(app().searchCloudHits.map((t) => t.id)).toEqual([20, 21]);
    expect(app().searchLoading).toBe(false);

    // "加载更多" of "new" is still in flight when the query changes
    const more = app().fetchSearchCloudPage('tok', 2, { append: true });
    await flush();
    const third = app().runGlobalSearch('tok', 'third');
    await flush();
    answerPage(callFor('keyword=third'), [30], 1, 1);
    await third;
    answerPage(callFor('keyword=new'), [22], 2, 2);
    await more;
    expect(app().searchCloudHits.map((t) => t.id)).toEqual([30]);
    expect(app().searchCloudPage).toMatchObject({ page: 1, totalPages: 1 });
  });

  it('"加载更多" pages through the query shown, not the text typed since', async () => {
    shell.commands.my_playlist_search = () => [];
    const search = app().runGlobalSearch('tok', 'shown');
    await flush();
    answerPage(callFor('keyword=shown'), [1], 1, 2);
    await search;
    app().setSearchQuery('typed but not searched');
    const more = app().fetchSearchCloudPage('tok', 2, { append: true });
    await flush();
    answerPage(callFor('keyword=shown'), [2], 2, 2);
    await more;
    expect(app().searchCloudHits.map((t) => t.id)).toEqual([1, 2]);
  });

  it('a search cleared while it runs leaves no hits behind', async () => {
    shell.commands.my_playlist_search = () => [{ id: 'late' }];
    const search = app().runGlobalSearch('tok', 'late');
    app().clearGlobalSearch();
    await flush();
    answerPage(callFor('keyword=late'), [1], 1, 1);
    await search;
    expect(app()).toMatchObject({ searchActive: false, searchLocalHits: [], searchCloudHits: [], searchLoading: false });
  });

  it('an older playlist reload answering last does not replace the newer one', async () => {
    const answers: ((songs: Song[]) => void)[] = [];
    shell.commands.my_playlist_search = () => new Promise<Song[]>((resolve) => answers.push(resolve));
    const older = app().searchSongs('');
    const newer = app().searchSongs('');
    answers[1]!([{ id: 'after-delete' } as Song]);
    await newer;
    answers[0]!([{ id: 'before-delete' } as Song, { id: 'after-delete' } as Song]);
    await older;
    expect(app().songs.map((s) => s.id)).toEqual(['after-delete']);
  });
});

describe('preview', () => {
  const downloads = (id: number) => ({
    status: 200,
    body: { code: 0, data: { id, title: `t${id}`, artist: 'a', expiresAt: '', tracks: {}, lyricsText: '' } },
  });

  beforeEach(() => {
    shell.commands.cloud_track_import = (args) => ({ id: `cloud-${(args.track as { id: number }).id}` });
    shell.commands.song_load_for_preview = () => initialPlayerStatus();
    shell.commands.player_play = () => ({ ...initialPlayerStatus(), is_playing: true });
    shell.commands.player_stop = () => initialPlayerStatus();
    shell.commands.song_lyrics_get = () => [];
  });

  it('a preview closed while it loads never reaches the player', async () => {
    const toggle = app().toggleCloudPreview('tok', track(1) as never);
    await flush();
    expect(app().cloudPreview).toMatchObject({ loading: true, track: { id: 1 } });
    await app().stopCloudPreview();
    callFor('/tracks/1').resolve(downloads(1));
    await toggle;
    expect(shell.names('invoke')).not.toContain('song_load_for_preview');
    expect(shell.names('invoke')).not.toContain('player_play');
    expect(app().cloudPreview.track).toBeNull();
  });

  it('is refused with a notice text while the karaoke stage is open, leaving the player alone', async () => {
    useAppStore.setState({ karaokeOpen: true });
    await expect(app().toggleCloudPreview('tok', track(1) as never)).rejects.toThrow(PREVIEW_REFUSED_WHILE_SINGING);
    expect(shell.names('invoke')).toEqual([]);
    expect(app().cloudPreview.track).toBeNull();
  });

  it('a status refresh that answers after the playback toggle does not undo it', async () => {
    const song = { id: 'cloud-1' } as Song;
    const playing: PlayerStatus = { ...initialPlayerStatus(), is_playing: true, current_song: song, current_time: 3 };
    useAppStore.setState({ cloudPreview: { ...app().cloudPreview, track: track(1) as never, song, status: playing } });
    let answerStatus: (status: PlayerStatus) => void = () => {};
    shell.commands.player_status = () => new Promise((resolve) => (answerStatus = resolve));
    shell.commands.player_pause = () => ({ ...playing, is_playing: false });
    const refresh = app().refreshCloudPreviewStatus();
    await app().toggleCloudPreviewPlayback();
    answerStatus(playing);
    await refresh;
    expect(app().cloudPreview.status.is_playing).toBe(false);
  });
});

describe('deleting a song', () => {
  const loaded = (id: string | null): PlayerStatus => ({
    ...initialPlayerStatus(),
    current_song: id ? ({ id } as Song) : null,
  });

  beforeEach(() => {
    shell.commands.my_playlist_remove = () => [];
    shell.commands.queue_list = () => [];
  });

  it('stops the player first when it holds the song', async () => {
    shell.commands.player_status = () => loaded('doomed');
    shell.commands.player_stop = () => loaded(null);
    await app().removeFromPlaylist({ id: 'doomed' } as Song);
    expect(shell.names('invoke')).toEqual(['player_status', 'player_stop', 'my_playlist_remove', 'queue_list']);
  });

  it('leaves another song playing, and refuses when the stop fails', async () => {
    shell.commands.player_status = () => loaded('other');
    await app().removeFromPlaylist({ id: 'doomed' } as Song);
    expect(shell.names('invoke')).toEqual(['player_status', 'my_playlist_remove', 'queue_list']);

    shell.calls.length = 0;
    shell.commands.player_status = () => loaded('doomed');
    shell.commands.player_stop = () => Promise.reject('音频线程已停止');
    await expect(app().removeFromPlaylist({ id: 'doomed' } as Song)).rejects.toThrow('音频线程已停止');
    expect(shell.names('invoke')).not.toContain('my_playlist_remove');
  });
});

describe('after a deletion in its window', () => {
  it('main reloads my playlist, the queue, and an active search at the page it shows', async () => {
    usePendingDelete.setState({ song: { id: 'gone' } as Song });
    shell.commands.my_playlist_search = (args) => (args.query ? [] : [{ id: 'kept' }]);
    shell.commands.queue_list = () => [];
    useAppStore.setState({ searchActive: true, searchQuery: '晚风', searchCloudPage: { page: 3, pageSize: 20, total: 60, totalPages: 3 } });
    const reload = reloadAfterPlaylistChange();
    await flush();
    answerPage(callFor('page=3'), [7], 3, 3);
    await reload;
    expect(usePendingDelete.getState().song).toBeNull();
    expect(app().songs.map((s) => s.id)).toEqual(['kept']);
    expect(app().searchCloudPage).toMatchObject({ page: 3 });
    expect(shell.calls.filter((c) => c.name === 'my_playlist_search').map((c) => (c.args as { query: string }).query)).toEqual(['', '晚风']);
    expect(shell.names('invoke')).toContain('queue_list');
  });
});
