// The preview mode's in-page backends: the command mock and the cloud mock.

import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import * as cloud from '../src/cloud/cloudMock';
import { answerMockCommand as call, demoWaveform, resetMockBackend } from '../src/preview/mockBackend';
import type { PlayerStatus, QueueItem, Song } from '../src/types';

beforeEach(() => {
  vi.useFakeTimers({ toFake: ['Date'] });
  resetMockBackend();
  cloud.resetCloudMock();
});
afterEach(() => vi.useRealTimers());

const status = (command: string, args = {}) => call(command, args) as Promise<PlayerStatus>;
const importTrack = () =>
  call('cloud_track_import', {
    track: { id: 101, title: '晚风里的歌', artist: '林夏', folderName: 'f', tracks: { harmony: { fileName: '和声.wav' } }, lyricsText: 'x' },
  }) as Promise<Song>;

describe('player commands of the mock', () => {
  it('seeks only with a song, clamped to the song, staying paused at the end', async () => {
    await expect(call('player_seek', { position: 3 })).rejects.toThrow('未加载歌曲');
    await call('song_load_for_singing', { songId: 'mock-1' });
    await expect(call('player_seek', { position: Number.NaN })).rejects.toThrow('播放位置无效');
    expect((await status('player_seek', { position: -5 })).current_time).toBe(0);
    expect(await status('player_seek', { position: 999 })).toMatchObject({ current_time: 229, is_playing: false });
    await call('player_play');
    vi.advanceTimersByTime(10_000);
    expect((await status('player_status')).current_time).toBe(229); // held at the end in normal mode
  });

  it.each([
    [200, 45],
    [0, 1],
    [12, 12],
    ['x', 45],
    [undefined, 45],
  ])('a preview asked for %j seconds is limited to %d', async (limitSeconds, expected) => {
    const song = await importTrack();
    const loaded = await status('song_load_for_preview', { songId: song.id, limitSeconds });
    expect(loaded.duration).toBe(expected);
    expect(loaded.tracks.vocal).toMatchObject({ is_loaded: false, is_muted: true });
    expect(loaded.tracks.original).toMatchObject({ is_loaded: true, is_muted: false });
  });

  it('stops a preview at its limit and plays it again from the start', async () => {
    const song = await importTrack();
    await call('song_load_for_preview', { songId: song.id, limitSeconds: 45 });
    await call('player_play');
    vi.advanceTimersByTime(50_000);
    expect(await status('player_status')).toMatchObject({ is_playing: false, current_time: 45 });
    expect(await status('player_play')).toMatchObject({ is_playing: true, current_time: 0 });
  });

  it('keeps one queue entry per song and drops it with the song', async () => {
    const first = (await call('queue_add', { songId: 'mock-3' })) as QueueItem;
    const second = (await call('queue_add', { songId: 'mock-3' })) as QueueItem;
    expect(second).toEqual(first);
    await expect(call('queue_add', { songId: 'nope' })).rejects.toThrow('歌曲不存在');
    await call('my_playlist_remove', { songId: 'mock-3' });
    expect(await call('queue_list')).toEqual([]);
  });

  it('commits a conversion only after the first poll succeeded', async () => {
    await call('rvc_create_job', { request: { songId: 'mock-1' } });
    await expect(call('rvc_commit_job', { request: { jobId: 'mock-rvc-job', generationId: 'g', accessToken: 't' } })).rejects.toThrow(
      '音色转换尚未成功，不能写入我的歌单',
    );
    await expect(call('rvc_commit_job', { jobId: 'mock-rvc-job' })).rejects.toThrow('缺少服务端 generationId，无法确认扣费');
    const job = (await call('rvc_get_job', { jobId: 'mock-rvc-job' })) as { outputAudioPath: string };
    expect(job.outputAudioPath).toBe('D:\\我的音乐\\我的歌单\\晚风里的歌（演示音色）（演示音色）-mock\\人声.wav');
    const committed = (await call('rvc_commit_job', { jobId: 'mock-rvc-job', generationId: 'g', accessToken: 't' })) as { song: Song };
    expect(committed.song.id).toBe('rvc-mock-1');
  });

  it('answers unknown commands and the rack install with their errors', async () => {
    await expect(call('rvc_import_remote_result', {})).rejects.toThrow('Mock 未实现命令: rvc_import_remote_result');
    await expect(call('vocal_rack_install', {})).rejects.toThrow('浏览器预览模式不支持安装 VST3 插件');
  });

  it('draws the demo waveform within 0.04..1', () => {
    const samples = demoWaveform();
    expect(samples).toHaveLength(800);
    expect(Math.min(...samples)).toBeGreaterThanOrEqual(0.04);
    expect(Math.max(...samples)).toBeLessThanOrEqual(1);
  });
});

describe('cloud mock', () => {
  const target = { cloudTrackId: 102, voiceModelFingerprint: cloud.MOCK_VOICE_FINGERPRINT, voiceModelName: 'Nabric默认音色' };

  it('charges a generation once, then the same track and voice are free', async () => {
    const quote = await cloud.prepareGeneration(target);
    expect(quote).toMatchObject({ isFree: false, cost: 25, canGenerate: true, blockedReason: null });
    let generation = await cloud.createGeneration({ generationId: quote.generationId, cloudTrackId: 102, voiceModelId: 'm' });
    const progress = [generation.progress];
    while (generation.status === 'running') {
      generation = await cloud.getGeneration(generation.generationId);
      progress.push(generation.progress);
    }
    expect(progress).toEqual([8, 20, 32, 46, 60, 74, 88, 96, 100]);
    expect(generation.result?.url).toBe('mock://converted-vocal');
    expect((await cloud.getCreditAccount()).balance).toBe(335);
    const commit = await cloud.commitGeneration(generation.generationId);
    expect(commit.balance).toBe(335);
    expect(await cloud.commitGeneration(generation.generationId)).toEqual(commit);
    expect((await cloud.prepareGeneration(target)).isFree).toBe(true);
    expect((await cloud.listCreditLogs()).items[0]).toMatchObject({ amount: -25, reason: 'karaoke_generation_success', remark: 'Nabric默认音色' });
    await expect(cloud.getGeneration('nope')).rejects.toThrow('生成任务不存在');
  });

  it('blocks a quote the balance cannot pay', async () => {
    for (let i = 0; i < 22; i += 1) await cloud.createPosterImage({ prompt: 'p', size: 's', quality: 'q' }, false).then((t) => cloud.getPosterTask(t.id)).then((t) => cloud.getPosterTask(t.id)).then((t) => cloud.getPosterTask(t.id));
    const balance = (await cloud.getCreditAccount()).balance;
    expect(balance).toBe(360 - 22 * 16);
    const quote = await cloud.prepareGeneration(target);
    expect(quote).toMatchObject({ canGenerate: false, blockedReason: '积分余额不足，本次生成需要 25 积分。' });
    await expect(cloud.createPosterImage({ prompt: 'p', size: 's', quality: 'q' }, false)).rejects.toThrow('积分余额不足，本次生成需要 16 积分。');
  });

  it('filters, sorts and pages the demo tracks', async () => {
    const ids = async (query: Parameters<typeof cloud.listCloudTracks>[0]) => (await cloud.listCloudTracks(query)).items.map((t) => t.id);
    expect(await ids({})).toEqual([104, 103, 102, 101]);
    expect(await ids({ sort: 'hot' })).toEqual([102, 101, 104, 103]);
    expect(await ids({ recommended: true })).toEqual([103, 101]);
    expect(await ids({ categoryCodes: ['love_song'] })).toEqual([104, 101]);
    expect(await ids({ keyword: '  夏日 ' })).toEqual([103]);
    expect(await cloud.listCloudTracks({ page: 9, pageSize: 3 })).toMatchObject({ page: 2, totalPages: 2, total: 4 });
  });

  it('counts unread messages after the later of read and cleared', async () => {
    expect((await cloud.getMessageSummary()).unreadCount).toBe(3);
    await cloud.markMessagesRead(new Date(Date.now() - 2 * 24 * 3600_000).toISOString());
    expect((await cloud.getMessageSummary()).unreadCount).toBe(2);
    await cloud.clearMessages();
    expect((await cloud.listMessages()).items).toEqual([]);
    expect((await cloud.getMessageSummary()).unreadCount).toBe(0);
  });

  it('checks the current password and the new one before changing it', async () => {
    await expect(cloud.changeMyPassword({ currentPassword: 'wrong', newPassword: '12345678' })).rejects.toMatchObject({ message: '当前密码不正确。', status: 401 });
    await expect(cloud.changeMyPassword({ currentPassword: 'moravel-preview', newPassword: ' 1234567 ' })).rejects.toMatchObject({ message: '新密码至少需要 8 位。', status: 400 });
    await cloud.changeMyPassword({ currentPassword: 'moravel-preview', newPassword: ' 12345678 ' });
    await cloud.changeMyPassword({ currentPassword: '12345678', newPassword: 'abcdefgh' });
  });

  it('escapes the prompt in the poster image', () => {
    const url = cloud.posterImage('<script>x</script>\nsecond line');
    const svg = decodeURIComponent(url.slice(url.indexOf(',') + 1));
    expect(svg).not.toContain('<script>');
    expect(svg).toContain('&#60;script&#62;x&#60;/script&#62;');
    expect(svg).not.toContain('second line');
  });
});
