// The poster's text rules: enumerators, titles from my playlist, the prompt and
// its song list read back, and the style catalogue.

import { describe, expect, it } from 'vitest';
import { buildPosterPrompt, DEFAULT_AVOID, MAKER_TEMPERATURE, type PosterInputs } from '../src/poster/prompt';
import { ALL_PRESETS, DEFAULT_PRESET, findPreset, LAYOUTS, PRESET_GROUPS, SCENES } from '../src/poster/presets';
import {
  cleanLines,
  MAX_ARTIST_CHARS,
  MAX_POSTER_SONGS,
  normalizeSongList,
  songCount,
  songListFromPlaylist,
  songsInPrompt,
  songTitle,
} from '../src/poster/songList';

describe('enumerator removal', () => {
  it.each([
    // always enumerators: brackets and Chinese numerals with their mark
    ['(1)Starlight', 'Starlight'],
    ['（2）Starlight', 'Starlight'],
    ['三、Starlight', 'Starlight'],
    ['十一. Starlight', 'Starlight'],
    // digits with a separator and white space after it
    ['1. 晴天', '晴天'],
    ['02、 稻香', '稻香'],
    ['(3): 七里香', '七里香'],
    // titles that merely begin with digits stay whole
    ['5:55', '5:55'],
    ['1-2-3', '1-2-3'],
    ['1)Starlight', '1)Starlight'],
    ['01 晴天', '01 晴天'],
    ['1979', '1979'],
  ])('%j on its own line gives %j', (line, expected) => {
    expect(normalizeSongList(line)).toBe(expected);
    // the generate path cleans, sorts and then normalises once more inside the prompt
    expect(normalizeSongList(cleanLines(line, true))).toBe(expected);
  });

  it('reads digits without white space as enumerators only in a list numbered 1, 2, 3…', () => {
    expect(cleanLines('1.晴天\n2.稻香\n3.七里香', false)).toBe('晴天\n稻香\n七里香');
    expect(cleanLines('0、A\n1、B', false)).toBe('A\nB');
    // a gap, a mixed separator, an unnumbered line or a start past 1 is no numbered list
    expect(cleanLines('1.晴天\n3.稻香', false)).toBe('1.晴天\n3.稻香');
    expect(cleanLines('1.晴天\n2、稻香', false)).toBe('1.晴天\n2、稻香');
    expect(cleanLines('1.晴天\n稻香', false)).toBe('1.晴天\n稻香');
    expect(cleanLines('5:55\n6:06', false)).toBe('5:55\n6:06');
  });

  it('removes one prefix per pass and drops lines left empty', () => {
    expect(cleanLines('  1. 2. 晴天  \n\n 3. \n（4）', false)).toBe('2. 晴天');
  });

  it('sorts by characters without white space, keeping the order of equal counts', () => {
    expect(normalizeSongList('Long title\nA B\nAB\nC')).toBe('C\nA B\nAB\nLong title');
    expect(cleanLines('ccc\nb\naa', false)).toBe('ccc\nb\naa');
    expect(cleanLines('ccc\nb\naa', true)).toBe('b\naa\nccc');
  });

  it('counts the titles of the text area', () => {
    expect(songCount('')).toBe(0);
    expect(songCount('\n  \n')).toBe(0);
    expect(songCount('1. 晴天\n\n稻香\n 3、 ')).toBe(2);
  });
});

describe('titles from my playlist', () => {
  const song = (name: string, artist = '', folder_name: string | null = null) => ({ name, artist, folder_name });

  it.each([
    [song('Luna - Starlight', 'luna'), 'Starlight'],
    [song('Starlight｜LUNA', 'Luna'), 'Starlight'],
    [song('Starlight / Luna', 'Luna'), 'Starlight'],
    [song('Starlight - 1a2b3c4d'), 'Starlight'],
    [song('Starlight (Live) - 1A2B3C'), 'Starlight'],
    [song('Starlight - 1a2b3'), 'Starlight - 1a2b3'],
    [song('Starlight Remix', '', 'Starlight - 0a1b2c3d'), 'Starlight'],
    [song('Starlight', '', 'Starlight Remix - 0a1b2c3d'), 'Starlight'],
    [song('  Star   light  '), 'Star light'],
    // an artist with pattern characters is matched literally
    [song('A.B - Song', 'A.B'), 'Song'],
    [song('AxB - Song', 'A.B'), 'AxB - Song'],
  ])('%j gives %j', (input, expected) => {
    expect(songTitle(input)).toBe(expected);
  });

  it('drops later duplicates by collapsed, lower-cased key and sorts shortest first', () => {
    const list = songListFromPlaylist([
      song('Hello  World'),
      song('晴天'),
      song('hello world'),
      song(' - 1a2b3c4d'),
      song('5:55'),
      song('AB'),
    ]);
    expect(list).toBe('晴天\nAB\n5:55\nHello World');
  });
});

describe('poster prompt', () => {
  const inputs = (overrides: Partial<PosterInputs> = {}): PosterInputs => ({
    visualPrompt: `  ${DEFAULT_PRESET.text}  `,
    artistName: 'Luna',
    songList: '晴天\n七里香\n1. 稻香',
    mustHave: '',
    avoid: DEFAULT_AVOID,
    imageSize: '1024x1536',
    temperature: MAKER_TEMPERATURE,
    hasReferenceImages: false,
    avatarGuard: false,
    ...overrides,
  });
  const paragraphs = (prompt: string) => prompt.split('\n\n');

  it('writes the paragraphs in order, with the normalised list and the moderate phrase', () => {
    const prompt = buildPosterPrompt(inputs());
    const parts = paragraphs(prompt);
    expect(parts[2]).toBe(`视觉风格提示（最高优先级）：${DEFAULT_PRESET.text}`);
    expect(parts[3]).toMatch(/^歌手艺名：Luna。如画面需要文字/);
    expect(parts[5]).toBe(
      '固定歌曲列表（已按歌名字数从短到长稳定排序，最终排版时必须严格保持这个顺序）：\n晴天\n稻香\n七里香',
    );
    expect(parts[6]).toBe(`画面避免出现：${DEFAULT_AVOID}`);
    expect(parts[7]).toMatch(/^排序硬约束：/);
    expect(parts[8]).toBe('图片尺寸：1024x1536。风格发散度：0.55，在准确表达歌单情绪的基础上适度发挥。');
    expect(parts.at(-1)).toMatch(/^避免出现：水印/);
    expect(prompt).not.toContain('画面必须包含');
    expect(prompt).not.toContain('已上传参考图');
    expect(parts).toHaveLength(16);
  });

  it.each([
    [{ artistName: '   ' }, '歌手艺名：', false],
    [{ songList: ' \n 1. \n' }, '固定歌曲列表（', false],
    [{ mustHave: ' 猫 ' }, '画面必须包含：猫', true],
    [{ avoid: '' }, '画面避免出现', false],
    [{ hasReferenceImages: true }, '已上传参考图', true],
    [{ hasReferenceImages: true }, '参考头像补充', false],
    [{ hasReferenceImages: true, avatarGuard: true }, '参考头像补充：歌曲列表仍是主体', true],
    [{ hasReferenceImages: false, avatarGuard: true }, '参考头像补充', false],
    [{ temperature: 0.9 }, '风格发散度：0.9，可以更有想象力和视觉张力。', true],
    [{ temperature: 0.3 }, '风格发散度：0.3，保持克制、清晰、贴近输入。', true],
    [{ temperature: 0.31 }, '在准确表达歌单情绪的基础上适度发挥', true],
  ])('%j: %s present = %s', (overrides, text, present) => {
    expect(buildPosterPrompt(inputs(overrides)).includes(text)).toBe(present);
  });

  it('caps the list and the artist so a large playlist keeps the prompt small', () => {
    const many = Array.from({ length: 400 }, (_, index) => `第${index}首${'长'.repeat(200)}`).join('\n');
    const prompt = buildPosterPrompt(inputs({ songList: many, artistName: '艺'.repeat(500) }));
    expect(songsInPrompt(prompt)).toHaveLength(MAX_POSTER_SONGS);
    expect(prompt).toContain(`歌手艺名：${'艺'.repeat(MAX_ARTIST_CHARS)}。`);
    expect(prompt).not.toContain('艺'.repeat(MAX_ARTIST_CHARS + 1));
    expect(prompt.length).toBeLessThan(8000);
  });
});

describe('song list read back from a prompt', () => {
  it('reads exactly the titles of a maker prompt, stopping at the avoid paragraph', () => {
    const titles = ['A', 'BB', 'CCC', 'DDDD', '5:55', '1-2-3', '晴天', '七里香'];
    const prompt = buildPosterPrompt({
      visualPrompt: 'x',
      artistName: '',
      songList: titles.join('\n'),
      mustHave: '',
      avoid: DEFAULT_AVOID,
      imageSize: '1024x1024',
      temperature: MAKER_TEMPERATURE,
      hasReferenceImages: false,
      avatarGuard: false,
    });
    const read = songsInPrompt(prompt);
    expect(read).toHaveLength(8);
    expect(new Set(read)).toEqual(new Set(titles));
  });

  it.each([
    ['', []],
    [null, []],
    ['任务：x\n\n排序硬约束：y', []],
    ['固定歌曲列表：\n  A \n\nB\n画面必须包含：c\nD', ['A', 'B']],
    ['固定歌曲列表：\nA\n图片尺寸：1024x1024', ['A']],
    ['固定歌曲列表：\nA\nB', ['A', 'B']],
  ])('%j gives %j', (prompt, expected) => {
    expect(songsInPrompt(prompt)).toEqual(expected);
  });
});

describe('style catalogue', () => {
  const chars = (text: string) => [...text].length;

  it('holds 16 groups and 170 presets with unique ids, the default first', () => {
    expect(PRESET_GROUPS).toHaveLength(16);
    expect(PRESET_GROUPS.map((group) => group.presets.length)).toEqual([20, 10, 10, 10, 10, 10, ...Array(10).fill(10)]);
    expect(ALL_PRESETS).toHaveLength(170);
    expect(new Set(ALL_PRESETS.map((preset) => preset.id)).size).toBe(170);
    expect(DEFAULT_PRESET.id).toBe('city-night-soft');
    for (const group of PRESET_GROUPS) {
      for (const preset of group.presets) expect([preset.groupId, preset.groupLabel]).toEqual([group.id, group.label]);
    }
  });

  it('looks presets up by id, answering the default for unknown ids', () => {
    expect(findPreset('trend-y2k').label).toBe('Y2K 千禧风');
    expect(findPreset('nope').id).toBe('city-night-soft');
    expect(findPreset('').id).toBe('city-night-soft');
    expect(findPreset(undefined).id).toBe('city-night-soft');
  });

  it('crosses every scene with every layout', () => {
    const preset = findPreset('extended-subway-rain-editorial-grid');
    expect(preset.label).toBe('雨夜地铁·编辑网格');
    expect([preset.groupId, preset.groupLabel]).toEqual(['scene-subway-rain', '雨夜地铁']);
    expect(preset.text).toBe(
      '像深夜地铁靠窗的一段路程，窗外有雨痕、反光和快速掠过的城市灯点，情绪安静但不空洞。' +
        '背景里可以有地铁扶手、车窗、水痕和模糊灯带，但不要压住文字。' +
        '整体采用清晰的编辑网格和版芯系统，标题、艺名和歌曲列表像杂志目录页一样有秩序。' +
        '文字区要规整、克制、现代。' +
        ' 整体适合做歌单列表图，强调文字易读、层次清楚、画面有设计感但不过度喧闹。',
    );
    expect(PRESET_GROUPS.at(-1)!.presets.at(-1)!.id).toBe('extended-gallery-silver-gallery-label');
  });

  it('keeps written texts within their lengths', () => {
    for (const preset of PRESET_GROUPS.slice(0, 6).flatMap((group) => group.presets)) {
      expect(chars(preset.text), preset.id).toBeGreaterThanOrEqual(57);
      expect(chars(preset.text), preset.id).toBeLessThanOrEqual(105);
    }
    for (const [id, , description, hint] of SCENES) {
      expect([chars(description) >= 35 && chars(description) <= 42, chars(hint) >= 18 && chars(hint) <= 30], id).toEqual([true, true]);
    }
    for (const [id, , description, hint] of LAYOUTS) {
      expect([chars(description) >= 29 && chars(description) <= 39, chars(hint) >= 12 && chars(hint) <= 19], id).toEqual([true, true]);
    }
  });
});
