// Store actions against the browser-preview mock backend, and against a
// stand-in shell where a native command has to fail.

import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { invokeCommand } from '../src/bridge/bridge';
import { resetCloudMock } from '../src/cloud/cloudMock';
import { resetMockBackend } from '../src/preview/mockBackend';
import { saveRackRouting } from '../src/rack/RackWindows';
import { readPersistedSession, useAuthStore } from '../src/stores/authStore';
import { initialAppFields, mergeById, RVC_TIMEOUT_MS, useAppStore } from '../src/stores/appStore';
import { useCreditStore } from '../src/stores/creditStore';
import type { AppConfig, PlayerStatus, QueueItem, Song } from '../src/types';
import { installFakeShell, type FakeShell } from './fakeShell';

const app = () => useAppStore.getState();

beforeEach(() => {
  localStorage.clear();
  resetMockBackend();
  resetCloudMock();
  useAppStore.setState(initialAppFields());
  document.documentElement.removeAttribute('data-theme');
});

afterEach(() => {
  vi.useRealTimers();
  vi.restoreAllMocks();
});

describe('app store on the preview mock', () => {
  it('init loads configuration, queue and my playlist and applies the appearance', async () => {
    await invokeCommand('config_save', { config: { ...(await invokeCommand<AppConfig>('config_get')), theme_id: 'midnight' } });
    await app().init();
    await vi.waitFor(() => expect(app().songs).toHaveLength(8));
    expect(app().config?.theme_id).toBe('midnight');
    expect(app().queued).toEqual([]);
    expect(app().loading).toBe(false);
    expect(document.documentElement.getAttribute('data-theme')).toBe('midnight');
    expect(document.documentElement.getAttribute('data-skin')).toBe('player');
  });

  it('searches: a blank query clears without a call, no token searches only my playlist', async () => {
    useAppStore.setState({ searchActive: true, searchLocalHits: [{ id: 'x' } as Song], searchError: 'old' });
    await app().runGlobalSearch('', '   ');
    expect(app()).toMatchObject({ searchActive: false, searchLocalHits: [], searchError: '', searchLoading: false });

    await app().runGlobalSearch('', '晚风');
    expect(app().searchActive).toBe(true);
    expect(app().searchLocalHits.map((song) => song.id)).toEqual(['mock-1']);
    expect(app().searchCloudHits).toEqual([]);
    expect(app().searchCloudPage).toBeNull();
    expect(app().searchError).toBe('');

    await app().runGlobalSearch('tok', ' 晚风 ');
    expect(app().searchQuery).toBe(' 晚风 ');
    expect(app().searchCloudHits.map((track) => track.id)).toEqual([101]);
    expect(app().searchCloudPage).toMatchObject({ page: 1, totalPages: 1 });
  });

  it('a first cloud load stops after the last page', async () => {
    await app().fetchCloudSongsInitial('tok', '', 'hot');
    expect(app().cloudTracks.map((track) => track.id)).toEqual([102, 101, 104, 103]);
    expect(app().cloudLoadedMaxPage).toBe(1);
    expect(app().cloudPage).toMatchObject({ page: 1, pageSize: 20, total: 4, totalPages: 1 });
  });

  it('merges lists by id, keeping the first occurrence', () => {
    const a = [{ id: 1, v: 'old' }, { id: 2, v: 'old' }];
    expect(mergeById(a, [])).toBe(a);
    expect(mergeById(a, [{ id: 2, v: 'new' }, { id: 3, v: 'new' }, { id: 3, v: 'dup' }])).toEqual([
      { id: 1, v: 'old' },
      { id: 2, v: 'old' },
      { id: 3, v: 'new' },
    ]);
  });

  it('previews a cloud track within the 45 s limit and restarts it at the end', async () => {
    vi.useFakeTimers({ toFake: ['Date'] });
    const [track] = (await import('../src/cloud/client').then((c) => c.listCloudTracks('tok', { sort: 'latest' }))).items;
    await app().toggleCloudPreview('tok', track!);
    const preview = app().cloudPreview;
    expect(preview.song?.id).toBe('cloud-104');
    expect(preview.status).toMatchObject({ is_playing: true, duration: 45 });
    expect(preview.lyrics).toHaveLength(8);

    vi.advanceTimersByTime(46_000);
    await app().refreshCloudPreviewStatus();
    expect(app().cloudPreview.status).toMatchObject({ is_playing: false, current_time: 45 });
    await app().toggleCloudPreviewPlayback();
    expect(app().cloudPreview.status).toMatchObject({ is_playing: true, current_time: 0 });

    await app().stopCloudPreview();
    expect(app().cloudPreview.song).toBeNull();
    expect((await invokeCommand<PlayerStatus>('player_status')).current_song).toBeNull();
  });

  it('adds a song to the queue once and removes its entries with the song', async () => {
    await app().init();
    const song = (await invokeCommand<Song[]>('my_playlist_list'))[2]!;
    await app().addAndSing(song);
    await invokeCommand('queue_add', { songId: song.id });
    expect(await invokeCommand<QueueItem[]>('queue_list')).toHaveLength(1);
    expect(app()).toMatchObject({ karaokeOpen: true });
    expect(app().status.current_song?.id).toBe(song.id);
    expect(app().lyrics).toHaveLength(8);

    await app().removeFromPlaylist(song);
    expect(app().songs.map((item) => item.id)).not.toContain(song.id);
    expect(app().queued).toEqual([]);
  });

  it('converts a voice on the mock and commits only after the job succeeded', async () => {
    await expect(app().commitRvcJob('mock-rvc-job', 'g1', 'tok')).rejects.toThrow('音色转换尚未成功，不能写入我的歌单');
    expect(app().error).toBe('音色转换尚未成功，不能写入我的歌单');

    vi.useFakeTimers();
    const running = app().convertSongVoice({ songId: 'mock-2', voiceModelId: 'demo-voice', device: 'cpu' });
    await vi.advanceTimersByTimeAsync(0);
    expect(app().rvcJob).toMatchObject({ status: 'running', message: '正在使用CPU转换音色' });
    await vi.advanceTimersByTimeAsync(900);
    const job = await running;
    expect(job).toMatchObject({ status: 'succeeded', progress: 100 });
    expect(app().rvcLoading).toBe(false);

    const committed = await app().commitRvcJob(job.jobId, 'g1', 'tok');
    expect(committed.song?.id).toBe('rvc-mock-2');
    expect(app().songs[0]!.id).toBe('rvc-mock-2');
  });

  it('ends a conversion that is still running after 60 minutes', async () => {
    const shell = installFakeShell('main');
    try {
      shell.commands.rvc_start_sidecar = () => ({ running: true });
      shell.commands.rvc_create_job = () => ({ jobId: 'j1', status: 'queued', progress: 0, message: '', errorMessage: null, song: null });
      shell.commands.rvc_get_job = () => ({ jobId: 'j1', status: 'running', progress: 40, message: '', errorMessage: null, song: null });
      vi.useFakeTimers();
      const outcome = app().convertSongVoice({ songId: 's' }).catch((error: Error) => error.message);
      await vi.advanceTimersByTimeAsync(RVC_TIMEOUT_MS + 2000);
      expect(await outcome).toBe('音色转换超时，请检查本地转换环境后重试');
      expect(app().rvcJob).toMatchObject({ status: 'failed', progress: 100, errorMessage: '音色转换超时，请检查本地转换环境后重试' });
      expect(app().error).toBe('音色转换超时，请检查本地转换环境后重试');
    } finally {
      shell.remove();
    }
  });
});

describe('configuration saves read the native configuration first', () => {
  it('a theme change in one window keeps the audio devices another window saved', async () => {
    await app().init();
    const stale = app().config!;
    // another window saves devices meanwhile
    await invokeCommand('config_save', { config: { ...stale, devices: { vocal: 1, accompaniment: 0, original: 0 } } });
    await app().setTheme('jiye');
    const saved = await invokeCommand<AppConfig>('config_get');
    expect(saved.theme_id).toBe('jiye');
    expect(saved.devices).toEqual({ vocal: 1, accompaniment: 0, original: 0 });
    expect(document.documentElement.getAttribute('data-theme')).toBe('jiye');
  });

  it("the audio window's save keeps what another window saved after it opened", async () => {
    await app().init();
    const opened = await invokeCommand<AppConfig>('config_get');
    // the settings window saves a theme and devices while the audio window is open
    await invokeCommand('config_save', { config: { ...opened, theme_id: 'jiye', devices: { vocal: 1, accompaniment: 0, original: 0 } } });
    const saved = await saveRackRouting();
    expect(saved).toMatchObject({
      theme_id: 'jiye',
      devices: { vocal: 1, accompaniment: 0, original: 0 },
      vocal_output_target: 'rack',
      accompaniment_output_target: 'rack',
      original_output_target: 'rack',
    });
    expect(await invokeCommand<AppConfig>('config_get')).toEqual(saved);
  });

  it('an unknown theme is saved as the default one', async () => {
    await app().setTheme('no-such-theme');
    expect((await invokeCommand<AppConfig>('config_get')).theme_id).toBe('moravel');
    expect(document.documentElement.hasAttribute('data-theme')).toBe(false);
  });

  it('saving audio settings without devices keeps the map and forces the rack', async () => {
    const config = await invokeCommand<AppConfig>('config_get');
    await invokeCommand('config_save', { config: { ...config, theme_id: 'bogus', devices: { vocal: 1, accompaniment: null, original: 0 } } });
    await app().saveAudioSettings();
    const saved = await invokeCommand<AppConfig>('config_get');
    expect(saved.devices).toEqual({ vocal: 1, accompaniment: null, original: 0 });
    expect(saved.theme_id).toBe('moravel');
    expect([saved.vocal_output_target, saved.accompaniment_output_target, saved.original_output_target]).toEqual(['rack', 'rack', 'rack']);
    expect(app().config).toEqual(saved);

    await app().saveAudioSettings(0, 1);
    expect((await invokeCommand<AppConfig>('config_get')).devices).toEqual({ vocal: 0, accompaniment: 1, original: 1 });
  });

  it('marks the skin as picked only when asked', async () => {
    const config = await invokeCommand<AppConfig>('config_get');
    await invokeCommand('config_save', { config: { ...config, ui_skin: 'classic', ui_skin_picked: false } });
    await app().setSkin('classic');
    expect(await invokeCommand<AppConfig>('config_get')).toMatchObject({ ui_skin: 'player', ui_skin_picked: false });
    await app().setSkin('player', { markPicked: true });
    expect(await invokeCommand<AppConfig>('config_get')).toMatchObject({ ui_skin: 'player', ui_skin_picked: true });
  });
});

describe('failure texts', () => {
  let shell: FakeShell;
  beforeEach(() => {
    shell = installFakeShell('main');
    useAuthStore.getState().adopt({ accessToken: 'tok', user: { id: 1 } });
  });
  afterEach(() => {
    shell.remove();
    useAuthStore.getState().adopt(null);
  });

  it('a failing native command shows the action text, a cloud failure its own message', async () => {
    shell.commands.my_playlist_search = () => {
      throw '读取歌单失败: 权限不足';
    };
    shell.commands.cloud_api_request = () => ({ status: 200, body: { code: 7, message: '曲库维护中', data: null } });
    await app().runGlobalSearch('tok', '歌');
    expect(app().searchError).toBe('本地歌单搜索失败；曲库维护中');
  });

  it('fetches a song again once after its signed URLs expired', async () => {
    const downloads = { id: 7, title: 'T', artist: 'A', tracks: {}, lyricsText: '' };
    shell.commands.cloud_api_request = () => ({ status: 200, body: { code: 0, message: 'ok', data: downloads } });
    let imports = 0;
    shell.commands.cloud_track_import = () => {
      imports += 1;
      if (imports === 1) throw 'SIGNED_URL_EXPIRED:下载失败 HTTP 403，签名链接可能已过期';
      return { id: 'cloud-7' };
    };
    const song = await app().prepareCloudSong('tok', { id: 7, folderName: ' ' } as never);
    expect(song).toEqual({ id: 'cloud-7' });
    expect(shell.names('invoke').filter((name) => name === 'cloud_api_request')).toHaveLength(2);
    const second = shell.calls.filter((call) => call.name === 'cloud_track_import')[1]!.args as { track: { folderName: string } };
    expect(second.track.folderName).toBe('cloud-7');
    expect(app().rvcJob).toMatchObject({ progress: 8, message: '签名已刷新，正在重新下载' });
    expect(app().rvcLoading).toBe(true);

    imports = 0;
    shell.commands.cloud_track_import = () => {
      throw '下载失败 HTTP 401';
    };
    await expect(app().prepareCloudSong('tok', { id: 7, folderName: 'x' } as never)).rejects.toBe('下载失败 HTTP 401');
    expect(shell.names('invoke').filter((name) => name === 'cloud_track_import')).toHaveLength(4);
    expect(app()).toMatchObject({ error: '点歌下载失败', rvcLoading: false });
    expect(app().rvcJob).toMatchObject({ status: 'failed', progress: 100, message: '歌曲下载失败', errorMessage: '点歌下载失败' });
  });
});

describe('auth and credit stores', () => {
  it.each([
    ['missing', null, false],
    ['broken JSON', '{', false],
    ['no user id', JSON.stringify({ accessToken: 't', user: { displayName: 'x' } }), false],
    ['no token', JSON.stringify({ accessToken: '', user: { id: 1 } }), false],
    ['valid', JSON.stringify({ accessToken: 't', user: { id: 1 } }), true],
  ])('a persisted session that is %s', (_name, text, valid) => {
    if (text !== null) localStorage.setItem('nabric-karaoke-auth', text);
    expect(readPersistedSession() !== null).toBe(valid);
  });

  it('registers on the mock, derives the display name and logs out', async () => {
    await useAuthStore.getState().register({ phoneNumber: ' 13900001111 ', password: 'p' });
    expect(useAuthStore.getState()).toMatchObject({ isAuthenticated: true, displayName: '13900001111' });
    expect(JSON.parse(localStorage.getItem('nabric-karaoke-auth')!).user.username).toBe('u13900001111');
    await useAuthStore.getState().updateDisplayName('  小明 ');
    expect(useAuthStore.getState().displayName).toBe('小明');
    useAuthStore.getState().logout();
    expect(useAuthStore.getState()).toMatchObject({ isAuthenticated: false, accessToken: '', user: null });
    expect(localStorage.getItem('nabric-karaoke-auth')).toBeNull();
    await expect(useAuthStore.getState().updateDisplayName('x')).rejects.toThrow('未登录');
  });

  it('redeems a code on the mock and refuses a blank one without a call', async () => {
    await useCreditStore.getState().redeemCode('tok', '   ');
    expect(useCreditStore.getState().error).toBe('请输入兑换码');
    expect(useCreditStore.getState().account).toBeNull();
    await useCreditStore.getState().redeemCode('tok', 'CODE-1');
    expect(useCreditStore.getState().account?.balance).toBe(460);
    expect(useCreditStore.getState().logs[0]).toMatchObject({ amount: 100, reason: 'redeem_code' });
    expect(useCreditStore.getState()).toMatchObject({ redeeming: false, loading: false, error: '' });
  });
});
