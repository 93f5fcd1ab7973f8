// The list components rendered in jsdom: the cloud table's buttons, badges,
// progress row and footer; the search's "K歌" for singable tracks; the preview
// bar's lines and meter; and the delete-confirm window against a stand-in shell.

import { act } from 'react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { writeHandoff } from '../src/bridge/handoff';
import type { CloudTrack, PageInfo } from '../src/cloud/types';
import { CloudPreviewBar } from '../src/lists/CloudPreviewBar';
import { CloudTrackTable, type CloudTrackTableProps } from '../src/lists/CloudTrackTable';
import { DeleteConfirmWindow } from '../src/lists/DeleteConfirm';
import { buildKaraokeIndex } from '../src/lists/karaokeIndex';
import { SearchResultsView } from '../src/lists/SearchResultsView';
import { initialPlayerStatus, initialPreview, type CloudPreview } from '../src/stores/appStore';
import type { Song } from '../src/types';
import { installFakeShell, type FakeShell } from './fakeShell';
import { host, root, useReactRoot } from './reactRoot';

// Each cloud row formats its heat once per render: the calls tell which rows rendered.
vi.mock('../src/lists/formats', async (importOriginal) => {
  const actual = await importOriginal<typeof import('../src/lists/formats')>();
  return { ...actual, formatHeat: vi.fn(actual.formatHeat) };
});
const { formatHeat } = await import('../src/lists/formats');

beforeEach(() => {
  localStorage.clear();
});
useReactRoot();

const render = (node: React.ReactNode) => act(() => root.render(node));
const all = (selector: string) => [...host.querySelectorAll<HTMLElement>(selector)];
const one = (selector: string) => host.querySelector<HTMLElement>(selector);

function cloudTrack(id: number, extra: Partial<CloudTrack> = {}): CloudTrack {
  return {
    id,
    title: `歌${id}`,
    artist: `歌手${id}`,
    folderName: '',
    isRecommended: false,
    generationCount: 12_345,
    categoryCodes: [],
    categories: [],
    durationSeconds: 200,
    status: 'active',
    hasLyrics: true,
    tracks: {} as CloudTrack['tracks'],
    updatedAt: '',
    ...extra,
  };
}

const page = (p: number, totalPages: number): PageInfo => ({ page: p, pageSize: 20, total: totalPages * 20, totalPages });

function tableProps(extra: Partial<CloudTrackTableProps> = {}): CloudTrackTableProps {
  return {
    tracks: [cloudTrack(1), cloudTrack(2), cloudTrack(3)],
    page: page(1, 2),
    loading: false,
    progress: null,
    generated: new Set(),
    preview: { trackId: null, playing: false, loading: false },
    onLoadMore: vi.fn(),
    onRequestConversion: vi.fn(),
    onTogglePreview: vi.fn(),
    ...extra,
  };
}

describe('cloud track table', () => {
  it('shows heat, enabled categories, "已点", and cloud text as text', () => {
    const markup = '<img src=x onerror="window.hacked=1">';
    render(
      <CloudTrackTable
        {...tableProps({
          tracks: [
            cloudTrack(1, {
              title: markup,
              durationSeconds: null,
              categories: [
                { id: 1, code: 'pop', label: '<b>流行</b>', value: 'pop', sortOrder: 1, status: true },
                { id: 2, code: 'old', label: '停用', value: 'old', sortOrder: 2, status: false },
              ],
            }),
          ],
          generated: new Set([1]),
        })}
      />,
    );
    expect(one('.song-title')!.textContent).toBe(markup);
    expect(one('.song-title')!.title).toBe(markup);
    expect(host.querySelector('img')).toBeNull();
    expect(one('.cloud-heat')!.textContent).toBe('1.2万');
    expect(all('.cloud-category-badge').map((b) => b.textContent)).toEqual(['<b>流行</b>']);
    expect(one('.cloud-generated-badge')!.textContent).toBe('已点');
    expect(one('.song-duration')!.textContent).toBe('--:--');
  });

  it('while a conversion runs every "点歌" is disabled and only its row shows the state and progress', () => {
    render(<CloudTrackTable {...tableProps({ progress: { trackId: 2, status: 'running', progress: 37.6 } })} />);
    const buttons = all('.cloud-import-btn');
    expect(buttons.map((b) => b.textContent)).toEqual(['点歌', '转换中', '点歌']);
    expect(buttons.every((b) => (b as HTMLButtonElement).disabled)).toBe(true);
    const row = one('tr[data-track-id="2"]')!;
    expect(row.className).toBe('song-row cloud-convert-row convert-running');
    expect(row.style.getPropertyValue('--convert-progress')).toBe('38%');
    expect(buttons[1]!.className).toContain('convert-running');
    expect(all('.cloud-convert-row')).toHaveLength(1);
  });

  it('renders again only the rows whose preview or conversion changed', () => {
    const rendered = () => vi.mocked(formatHeat).mock.calls.map(([count]) => count);
    const tracks = [1, 2, 3].map((id) => cloudTrack(id, { generationCount: id }));
    // the views pass the same handlers and set on every render, as a parent does
    const base = tableProps({ tracks, onTogglePreview: vi.fn(), onRequestConversion: vi.fn() });
    vi.mocked(formatHeat).mockClear();
    render(<CloudTrackTable {...base} />);
    expect(rendered()).toEqual([1, 2, 3]);
    const steps: [Partial<CloudTrackTableProps>, number[]][] = [
      [{ preview: { trackId: 2, playing: true, loading: false } }, [2]],
      [{ preview: { trackId: 3, playing: true, loading: false } }, [2, 3]],
      [{ preview: { trackId: 3, playing: true, loading: false }, progress: { trackId: 1, status: 'running', progress: 5 } }, [1, 2, 3]],
      [{ preview: { trackId: 3, playing: true, loading: false }, progress: { trackId: 1, status: 'running', progress: 9 } }, [1]],
    ];
    for (const [extra, rows] of steps) {
      vi.mocked(formatHeat).mockClear();
      render(<CloudTrackTable {...base} {...extra} />);
      expect(rendered().sort()).toEqual(rows);
    }
    act(() => (all('.cloud-preview-btn')[0] as HTMLButtonElement).click());
    expect(base.onTogglePreview).toHaveBeenCalledWith(tracks[0]);
  });

  it('the preview button of the loading track spins; the others wait', () => {
    render(<CloudTrackTable {...tableProps({ preview: { trackId: 2, playing: false, loading: true } })} />);
    const previews = all('.cloud-preview-btn') as HTMLButtonElement[];
    expect(previews.map((b) => b.textContent)).toEqual(['试听', '加载', '试听']);
    expect(previews.map((b) => b.disabled)).toEqual([true, false, true]);
    expect(previews[1]!.className).toContain('active');
  });

  it.each([
    [page(1, 2), false, 'more'],
    [page(2, 2), false, 'none'],
    [null, false, 'none'],
    [page(2, 2), true, 'loading'],
  ])('footer for page %j loading %s: %s', (info, loading, expected) => {
    const onLoadMore = vi.fn();
    render(<CloudTrackTable {...tableProps({ page: info, loading, onLoadMore })} />);
    const footer = one('.song-scroll-footer');
    if (expected === 'none') {
      expect(footer).toBeNull();
      return;
    }
    if (expected === 'loading') {
      expect(footer!.textContent).toBe('加载中...');
      expect(one('.song-scroll-more')).toBeNull();
      return;
    }
    act(() => one('.song-scroll-more')!.click());
    expect(onLoadMore).toHaveBeenCalledWith(2, { append: true });
  });

  it('an empty list is the onboarding target and says whether it loads', () => {
    render(<CloudTrackTable {...tableProps({ tracks: [], loading: true })} />);
    expect(one('.song-table-wrap.is-empty')!.textContent).toBe('加载中...');
    expect(one('.song-table-wrap.is-empty')!.dataset.tour).toBe('cloud-convert-area');
    render(<CloudTrackTable {...tableProps({ tracks: [] })} />);
    expect(one('.song-table-wrap.is-empty')!.textContent).toBe('暂无歌曲');
  });
});

describe('search results', () => {
  const local = (id: string, name: string, artist: string, extra: Partial<Song> = {}) =>
    ({ id, name, artist, accompaniment_path: '/a.wav', vocal_path: '/v.wav', created_at: 1, play_count: 2_500_000, duration: 61, ...extra }) as Song;

  function view(extra: Partial<Parameters<typeof SearchResultsView>[0]> = {}) {
    const songs = [local('hw', 'hello world', 'AB'), local('novocal', '夜航船', '顾北', { vocal_path: '' })];
    return (
      <SearchResultsView
        query="hello"
        localHits={[songs[0]!]}
        cloudHits={[cloudTrack(1, { title: 'Hello World', artist: 'A-B' }), cloudTrack(2, { title: '夜航船', artist: '顾北' })]}
        cloudPage={page(1, 1)}
        loading={false}
        error=""
        karaokeIndex={buildKaraokeIndex(songs)}
        generated={new Set()}
        progress={null}
        preview={{ trackId: null, playing: false, loading: false }}
        onLoadMore={vi.fn()}
        onSing={vi.fn()}
        onRequestConversion={vi.fn()}
        onTogglePreview={vi.fn()}
        {...extra}
      />
    );
  }

  it('offers "K歌" on cloud hits my playlist can sing, with the local song', () => {
    const onSing = vi.fn();
    render(view({ onSing }));
    expect(all('.search-local-table td.song-meta-col').map((c) => c.textContent)).toEqual(['2.50M']);
    expect(all('.search-local-table .delete-btn')).toHaveLength(0);
    const cloudRows = all('.search-cloud-table tbody tr.song-row');
    const singIn = (row: HTMLElement) => [...row.querySelectorAll<HTMLElement>('.sing-btn')].map((b) => b.textContent);
    expect(singIn(cloudRows[0]!)).toEqual(['试听', 'K歌', '点歌']);
    expect(singIn(cloudRows[1]!)).toEqual(['试听', '点歌']);
    act(() => (cloudRows[0]!.querySelectorAll<HTMLElement>('.sing-btn')[1] as HTMLElement).click());
    expect(onSing).toHaveBeenCalledWith(expect.objectContaining({ id: 'hw' }));
    expect(one('.scroll-to-top-fab')).toBeNull();
  });

  it.each([
    [{ localHits: [], cloudHits: [], cloudPage: null }, '未找到相关歌曲'],
    [{ query: '  ', localHits: [], cloudHits: [], cloudPage: null }, '请输入关键词搜索'],
    [{ localHits: [], cloudHits: [], cloudPage: page(3, 3) }, '本页暂无云端结果'],
    [{ localHits: [], cloudHits: [], cloudPage: page(3, 3), loading: true }, '加载中...'],
  ])('empty states %j read %s', (extra, text) => {
    render(view(extra));
    expect(all('.song-table-wrap.is-empty').map((e) => e.textContent)).toEqual([text]);
  });

  it('the status line shows the search and its errors', () => {
    render(view({ loading: true }));
    expect(one('.library-actions')!.textContent).toBe('搜索中...');
    render(view({ error: '本地歌单搜索失败；网络错误' }));
    expect(one('.library-actions')!.textContent).toBe('本地歌单搜索失败；网络错误');
  });
});

describe('preview bar', () => {
  const withTrack = (extra: Partial<CloudPreview>): CloudPreview => ({
    ...initialPreview(),
    track: cloudTrack(7, { title: '云端标题', artist: '' }),
    ...extra,
  });
  const lines = () => all('.cloud-preview-line').map((l) => l.textContent);

  it('caps the meter at the limit and shows the active lyric lines', () => {
    const song = { id: 'cloud-7', name: '本地名', artist: '本地歌手' } as Song;
    const status = { ...initialPlayerStatus(), current_time: 47.2, is_playing: false, current_song: song };
    const lyrics = [
      { time: 0, end_time: 4, text: '第一句', words: [] },
      { time: 44, end_time: 48, text: '最后一句', words: [] },
    ];
    render(<CloudPreviewBar preview={withTrack({ song, status, lyrics })} onTogglePlayback={vi.fn()} onClose={vi.fn()} onRefresh={vi.fn()} />);
    expect(one('.cloud-preview-time')!.textContent).toBe('00:45 / 00:45');
    expect(one('[role="progressbar"]')!.getAttribute('aria-valuenow')).toBe('45');
    expect(one('.cloud-preview-progress-fill')!.style.width).toBe('100%');
    expect(lines()).toEqual(['最后一句', '']);
    expect(one('.cloud-preview-title')!.textContent).toBe('本地名本地歌手');
    expect((one('.cloud-preview-play') as HTMLButtonElement).title).toBe('播放试听');
  });

  it('while loading or failed it says so; without a song play is disabled', () => {
    render(<CloudPreviewBar preview={withTrack({ loading: true })} onTogglePlayback={vi.fn()} onClose={vi.fn()} onRefresh={vi.fn()} />);
    expect(lines()[0]).toBe('加载中...');
    expect((one('.cloud-preview-play') as HTMLButtonElement).disabled).toBe(true);
    expect(one('.cloud-preview-title')!.textContent).toBe('云端标题-');
    render(<CloudPreviewBar preview={withTrack({ error: '签名已过期' })} onTogglePlayback={vi.fn()} onClose={vi.fn()} onRefresh={vi.fn()} />);
    expect(lines()).toEqual(['签名已过期', '']);
    render(<CloudPreviewBar preview={initialPreview()} onTogglePlayback={vi.fn()} onClose={vi.fn()} onRefresh={vi.fn()} />);
    expect(one('.cloud-preview-bar')).toBeNull();
  });

  it('refreshes every 600 ms only while it holds a song', () => {
    vi.useFakeTimers();
    try {
      const onRefresh = vi.fn();
      render(<CloudPreviewBar preview={withTrack({ loading: true })} onTogglePlayback={vi.fn()} onClose={vi.fn()} onRefresh={onRefresh} />);
      act(() => vi.advanceTimersByTime(1300));
      expect(onRefresh).not.toHaveBeenCalled();
      const song = { id: 'cloud-7', name: 'n', artist: 'a' } as Song;
      render(<CloudPreviewBar preview={withTrack({ song })} onTogglePlayback={vi.fn()} onClose={vi.fn()} onRefresh={onRefresh} />);
      act(() => vi.advanceTimersByTime(1300));
      expect(onRefresh).toHaveBeenCalledTimes(2);
    } finally {
      vi.useRealTimers();
    }
  });
});

describe('delete-confirm window', () => {
  let shell: FakeShell;
  const song = { id: 's1', name: '<i>晚风</i>', artist: '林夏' } as Song;
  const flush = () => act(() => new Promise((resolve) => setTimeout(resolve, 0)));
  const question = () => one('.delete-confirm-question')!.textContent;

  beforeEach(() => {
    shell = installFakeShell('delete-confirm');
    shell.operations['window.close'] = () => null;
    shell.commands.player_status = () => initialPlayerStatus();
  });
  afterEach(() => shell.remove());

  it('without a hand-off shows "…" and refuses to delete until an open event names the song', async () => {
    writeHandoff('delete-confirm', { song }, Date.now() - 61_000);
    render(<DeleteConfirmWindow />);
    expect(question()).toBe('确定删除《…》吗？');
    act(() => one('.confirm-delete-btn')!.click());
    expect(one('.delete-confirm-error')!.textContent).toBe('未找到要删除的歌曲，请关闭后重试');
    await flush();
    act(() => shell.deliver('delete-confirm://open', { song }));
    expect(question()).toBe('确定删除《<i>晚风</i>》吗？');
    expect(one('.delete-confirm-error')).toBeNull();
  });

  it('deletes once, then reports the change, drops the hand-off and closes', async () => {
    writeHandoff('delete-confirm', { song });
    let answer: (songs: Song[]) => void = () => {};
    shell.commands.my_playlist_remove = () => new Promise<Song[]>((resolve) => (answer = resolve));
    render(<DeleteConfirmWindow />);
    expect(question()).toBe('确定删除《<i>晚风</i>》吗？');
    act(() => {
      one('.confirm-delete-btn')!.click();
      one('.confirm-delete-btn')!.click();
    });
    await flush();
    expect((one('.cancel-delete-btn') as HTMLButtonElement).disabled).toBe(true);
    expect(shell.names('invoke').filter((name) => name === 'my_playlist_remove')).toHaveLength(1);
    await act(async () => answer([]));
    await flush();
    expect(shell.calls.filter((c) => c.kind === 'emit').map((c) => [c.name, c.args])).toEqual([['playlist://changed', { songId: 's1' }]]);
    expect(localStorage.getItem('moravel-window-handoff:delete-confirm')).toBeNull();
    expect(shell.names('call')).toContain('window.close');
  });

  it('a failed deletion keeps the window with the message and enables the buttons again', async () => {
    writeHandoff('delete-confirm', { song });
    shell.commands.my_playlist_remove = () => Promise.reject('删除本地歌单目录失败: 设备忙');
    render(<DeleteConfirmWindow />);
    act(() => one('.confirm-delete-btn')!.click());
    await flush();
    expect(one('.delete-confirm-error')!.textContent).toBe('删除本地歌单目录失败: 设备忙');
    expect((one('.confirm-delete-btn') as HTMLButtonElement).disabled).toBe(false);
    expect(shell.names('emit')).toEqual([]);
    expect(shell.names('call')).not.toContain('window.close');
  });
});
