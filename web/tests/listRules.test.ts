// The lists' pure rules: number and time formats, the karaoke index and the
// generated set, the preview's lyric lines and meter, the row window, and the
// latest-only sequence.

import { describe, expect, it } from 'vitest';
import { conversionBusy, convertRowLook } from '../src/lists/convertProgress';
import { conversionStateLabel, formatClock, formatDuration, formatHeat, formatPlayCount } from '../src/lists/formats';
import { buildKaraokeIndex, generatedTrackIds, karaokeSongFor, nameKey } from '../src/lists/karaokeIndex';
import { meterPercent, previewLyricLines, previewPosition } from '../src/lists/previewLyrics';
import { sortedSongs, sortSongs } from '../src/lists/songOrder';
import { visibleRows } from '../src/lists/virtualRows';
import { latestOnly } from '../src/stores/latest';
import type { LyricLine, Song } from '../src/types';

describe('formats', () => {
  it.each([
    [null, '--:--'],
    [undefined, '--:--'],
    [Number.NaN, '--:--'],
    [Number.POSITIVE_INFINITY, '--:--'],
    [-1, '--:--'],
    [0, '00:00'],
    [59.9, '00:59'],
    [61, '01:01'],
    [229, '03:49'],
    [6000, '100:00'],
  ])('duration %s is %s', (value, text) => {
    expect(formatDuration(value as number | null)).toBe(text);
  });

  it.each([
    [2_500_000, '2.50M', '250.0万'],
    [1_000_000, '1.00M', '100.0万'],
    [12_345, '1.2万', '1.2万'],
    [10_000, '1.0万', '1.0万'],
    [9_999, '9999', '9999'],
    [0, '0', '0'],
    [null, '0', '0'],
  ])('count %s: play count %s, heat %s', (value, playCount, heat) => {
    expect(formatPlayCount(value)).toBe(playCount);
    expect(formatHeat(value)).toBe(heat);
  });

  it('clock of the preview meter counts negative and unknown values as 0', () => {
    expect([formatClock(-3), formatClock(Number.NaN), formatClock(45), formatClock(44.96)]).toEqual([
      '00:00',
      '00:00',
      '00:45',
      '00:44',
    ]);
  });

  it.each([
    ['queued', '排队中'],
    ['running', '转换中'],
    ['failed', '失败'],
    ['cancelled', '已取消'],
    ['succeeded', '已完成'],
    ['whatever', '已完成'],
  ])('conversion state %s reads %s', (status, label) => {
    expect(conversionStateLabel(status)).toBe(label);
  });
});

function song(id: string, name: string, artist: string, extra: Partial<Song> = {}): Song {
  return {
    id,
    name,
    artist,
    folder_path: `/music/${id}`,
    accompaniment_path: `/music/${id}/acc.wav`,
    vocal_path: `/music/${id}/vocal.wav`,
    original_path: null,
    harmony_path: null,
    lyric_path: null,
    has_original: false,
    duration: 200,
    play_count: 0,
    created_at: 100,
    source: 'local',
    cloud_track_id: null,
    ...extra,
  };
}

const track = (id: number, title: string, artist: string) => ({ id, title, artist });

describe('karaoke index', () => {
  it.each([
    ['Hello World', 'A-B', 'hello world', 'AB'],
    ['  夜　航 船 ', '顾·北', '夜航船', '顾北'],
    ['a_b.c/d\\e', 'x•y', 'abcde', 'xy'],
  ])('"%s" by "%s" matches "%s" by "%s"', (title, artist, name, singer) => {
    expect(nameKey(title, artist)).toBe(nameKey(name, singer));
    const index = buildKaraokeIndex([song('s1', name, singer)]);
    expect(karaokeSongFor(index, track(1, title, artist))?.id).toBe('s1');
  });

  it('the newer song wins a shared key; on equal times the later one in the list; missing times count as 0', () => {
    const older = song('old', 'hello world', 'AB', { created_at: 100 });
    const newer = song('new', 'Hello  World', 'A-B', { created_at: 200 });
    expect(karaokeSongFor(buildKaraokeIndex([newer, older]), track(1, 'Hello World', 'A-B'))?.id).toBe('new');
    expect(karaokeSongFor(buildKaraokeIndex([older, newer]), track(1, 'Hello World', 'A-B'))?.id).toBe('new');
    const first = song('first', 'x', 'y', { created_at: 5 });
    const second = song('second', 'x', 'y', { created_at: 5 });
    expect(karaokeSongFor(buildKaraokeIndex([first, second]), track(1, 'x', 'y'))?.id).toBe('second');
    const undated = song('undated', 'x', 'y', { created_at: undefined as unknown as number });
    expect(karaokeSongFor(buildKaraokeIndex([first, undated]), track(1, 'x', 'y'))?.id).toBe('first');
  });

  it('matches by cloud track id before the name, and leaves out songs missing a stem', () => {
    const byId = song('by-id', 'other title', 'other', { cloud_track_id: 7, created_at: 1 });
    const byName = song('by-name', 'Song', 'Singer', { created_at: 9 });
    const index = buildKaraokeIndex([byId, byName]);
    expect(karaokeSongFor(index, track(7, 'Song', 'Singer'))?.id).toBe('by-id');
    expect(karaokeSongFor(index, track(8, 'Song', 'Singer'))?.id).toBe('by-name');

    const noVocal = song('no-vocal', 'Song', 'Singer', { vocal_path: '', cloud_track_id: 9 });
    const blankAcc = song('blank-acc', 'Song', 'Singer', { accompaniment_path: '  ' });
    const gaps = buildKaraokeIndex([noVocal, blankAcc]);
    expect(karaokeSongFor(gaps, track(9, 'Song', 'Singer'))).toBeNull();
  });

  it('an empty title and artist never match', () => {
    const index = buildKaraokeIndex([song('blank', ' ', '-')]);
    expect(nameKey(' ', '-')).toBe('|');
    expect(index.byNameKey.size).toBe(0);
    expect(karaokeSongFor(index, track(1, '', ''))).toBeNull();
  });

  it('the generated set holds the track ids of converted songs only', () => {
    const ids = generatedTrackIds([
      song('a', 'a', 'a', { source: 'rvc', cloud_track_id: 101 }),
      song('b', 'b', 'b', { source: 'cloud', cloud_track_id: 102 }),
      song('c', 'c', 'c', { source: 'rvc', cloud_track_id: null }),
      song('d', 'd', 'd', { source: 'rvc', cloud_track_id: '103' as unknown as number }),
    ]);
    expect([...ids]).toEqual([101]);
  });
});

describe('order of my playlist', () => {
  const songs = [
    song('b10', '歌10', '甲', { created_at: 50 }),
    song('b2', '歌2', '甲', { created_at: 50 }),
    song('new', 'Zed', '乙', { created_at: 90 }),
    song('undated', 'Alpha', '丙', { created_at: undefined as unknown as number }),
  ];
  it.each([
    ['time', ['new', 'b2', 'b10', 'undated']],
    ['name', ['b2', 'b10', 'undated', 'new']],
  ] as const)('by %s', (sort, ids) => {
    expect(sortSongs(songs, sort).map((s) => s.id)).toEqual(ids);
    expect(songs.map((s) => s.id)).toEqual(['b10', 'b2', 'new', 'undated']);
  });

  it('is made once per list and order; a changed list is sorted again', () => {
    const byTime = sortedSongs(songs, 'time');
    expect(sortedSongs(songs, 'time')).toBe(byTime);
    expect(sortedSongs(songs, 'name').map((s) => s.id)).toEqual(['b2', 'b10', 'undated', 'new']);
    const changed = [...songs, song('newest', 'Beta', '丁', { created_at: 99 })];
    expect(sortedSongs(changed, 'time').map((s) => s.id)).toEqual(['newest', 'new', 'b2', 'b10', 'undated']);
    expect(sortedSongs(songs, 'time')).toBe(byTime);
  });
});

describe('conversion progress row', () => {
  it('only the converting row carries the state, its clamped progress and label', () => {
    const progress = { trackId: 5, status: 'running', progress: 141.6 };
    expect(convertRowLook(6, progress)).toMatchObject({ rowClass: '', buttonLabel: '点歌', style: undefined });
    expect(convertRowLook(5, progress)).toEqual({
      rowClass: 'cloud-convert-row convert-running',
      stateClass: 'convert-running',
      style: { '--convert-progress': '100%' },
      buttonLabel: '转换中',
    });
    expect(convertRowLook(5, { ...progress, status: 'failed', progress: 12.4 }).style).toEqual({ '--convert-progress': '12%' });
    expect([conversionBusy(progress), conversionBusy({ ...progress, status: 'queued' }), conversionBusy({ ...progress, status: 'failed' }), conversionBusy(null)]).toEqual([
      true,
      true,
      false,
      false,
    ]);
  });
});

const line = (time: number, text: string): LyricLine => ({ time, end_time: time + 4, text, words: [] });

describe('preview position and lyrics', () => {
  const lyrics = [line(2, '第一句'), line(8.5, ''), line(15.2, '第三句')];

  it.each([
    [0, '第一句', ''],
    [1.82, '第一句', ''],
    [8.32, '暂无歌词', '第三句'],
    [15.1, '第三句', ''],
    [44, '第三句', ''],
  ])('at %s s the lines are "%s" / "%s"', (position, current, next) => {
    expect(previewLyricLines(lyrics, position)).toEqual({ current, next });
  });

  it('shows the next line under the first, and "暂无歌词" without lyrics', () => {
    expect(previewLyricLines([line(0, 'a'), line(5, 'b')], 0)).toEqual({ current: 'a', next: 'b' });
    expect(previewLyricLines([], 10)).toEqual({ current: '暂无歌词', next: '' });
  });

  it('caps the position at the limit and the meter at 100%', () => {
    expect(previewPosition(47.3, 45)).toBe(45);
    expect(meterPercent(previewPosition(47.3, 45), 45)).toBe(100);
    expect(meterPercent(9, 45)).toBe(20);
    expect(meterPercent(9, 0)).toBe(0);
  });
});

describe('row window', () => {
  it.each([
    // offset, viewport, count → start, end
    [0, 480, 5000, 0, 18],
    [48 * 1000, 480, 5000, 992, 1018],
    [48 * 4995, 480, 5000, 4987, 5000],
    [-2000, 480, 5000, 0, 0],
    [0, 480, 3, 0, 3],
  ])('offset %i, viewport %i, %i rows → %i..%i', (offset, viewport, count, start, end) => {
    expect(visibleRows(offset, viewport, 48, count, 8)).toEqual({ start, end });
  });
});

describe('latest only', () => {
  it('a newer request, or a drop, makes earlier tickets stale; watch follows the newest without superseding it', () => {
    const list = latestOnly();
    const first = list.begin();
    const second = list.begin();
    expect([first(), second()]).toEqual([false, true]);
    const follower = list.watch();
    expect([second(), follower()]).toEqual([true, true]);
    list.drop();
    expect([second(), follower()]).toEqual([false, false]);
    expect(latestOnly().begin()()).toBe(true);
  });
});
