// The prompt the poster maker sends to the cloud image service.

import { capSongList, clipChars, MAX_ARTIST_CHARS, normalizeSongList, SONG_LIST_HEAD } from './songList';

export type PosterSize = '1024x1024' | '1024x1536' | '1536x1024';

export interface PosterInputs {
  visualPrompt: string;
  artistName: string;
  songList: string;
  mustHave: string;
  avoid: string;
  imageSize: string;
  temperature: number;
  hasReferenceImages: boolean;
  avatarGuard: boolean;
}

/** What the maker asks the picture to avoid. */
export const DEFAULT_AVOID = '杂乱文字，水印，logo，杂乱边框，乱码文字，过度锐化';
/** How freely the maker lets the style be read. */
export const MAKER_TEMPERATURE = 0.55;

export function freedomPhrase(temperature: number): string {
  if (temperature >= 0.9) return '可以更有想象力和视觉张力';
  if (temperature <= 0.3) return '保持克制、清晰、贴近输入';
  return '在准确表达歌单情绪的基础上适度发挥';
}

const TASK =
  '任务：根据用户给出的固定歌曲列表，制作一张歌单列表图或歌单分享海报，而不是一张普通的封面插画。';
const FOCUS = '核心：歌曲列表是画面的主体，必须清晰完整地排版出来；不得虚构、替换或遗漏任何一首歌。';
const TITLE_RULES =
  '标题合规：如需额外添加歌单标题，标题必须安全、中性、适合各平台发布，不得使用低俗、暗示性或违禁词语，且绝不能包含“色”字；' +
  '固定歌曲列表中的歌名不受此限制，即使含有“色”字也必须按原样完整呈现；拿不准标题措辞时，不要另加标题，只展示歌手艺名和歌曲列表。';
const ORDER =
  '排序硬约束：歌曲顺序对画面的观感和节奏非常重要，画面必须从上到下严格按照列表顺序排列，不得调换、插入、重新分组或随机变动；字数相同的歌名也要保持原有的相对顺序。';
const REFERENCE = '已上传参考图：请参考其构图、色彩、人物气质、主体和视觉风格。';
const AVATAR_GUARD = '参考头像补充：歌曲列表仍是主体，头像形象不能遮挡、挤压或打断歌曲文字。';
const LAYOUT =
  '文字与版式：这是一张歌单列表图，要有清晰的标题区、歌手区和歌曲列表区；全图只保留一个主标题焦点，不要把歌手艺名做成两个大标题，也不要用大字号重复任何文字；' +
  '歌曲列表必须完整，每行一首，层次分明、便于阅读；列表区域不要用边框、表格线、卡片框或描边容器包住，设计感来自对齐、字重、留白和轻微的分隔。';
const NUMBERING =
  '编号：列表只显示歌名本身，不加任何阿拉伯数字、中文数字、项目符号、勾选框或其他列表编号；输入里“1.”“01”“1、”之类的前缀已在排版前去掉。';
const CANVAS =
  '画布：所有文字都必须完整地落在画布之内，任何标题、艺名、歌名或其他文字都不能越过画布的左、右、上、下边缘，不能被裁切，不能只显示半行，也不能丢掉最后一个字。';
const MARGINS =
  '安全边距（优先级高于装饰和局部构图）：所有文字放在同一个版心里，画布四周至少各留出 10% 到 12% 的空白，左侧、右侧和底部留得更多；' +
  '宁可缩小字号、减少装饰或缩小背景主体，也不能让最后一列、最长的歌名或最后几行贴近边缘。';
const LONG_TITLES =
  '长歌名：较长的歌名用更小的字号、更大的行高和略轻的字重，必要时自然换行；宁可减少装饰、缩小标题或增加留白，也不要让列表被挤出边缘。';
const PICTURE =
  '画面：背景和人物为文字的阅读服务，不能喧宾夺主，也不能遮挡歌曲列表；文字可以占较大比例，但整体仍要好看、有海报感。';
const AVOID_ALWAYS = '避免出现：水印、平台 logo、乱码、错别字、错误歌名、畸形五官、低清噪点、过度装饰、文字难以辨认。';

/** The prompt's paragraphs, joined by a blank line; paragraphs without content are left out. */
export function buildPosterPrompt(inputs: PosterInputs): string {
  const artist = clipChars(inputs.artistName.trim(), MAX_ARTIST_CHARS);
  const normalized = normalizeSongList(inputs.songList);
  const songs = normalized ? capSongList(normalized.split('\n')).lines : [];
  const mustHave = inputs.mustHave.trim();
  const avoid = inputs.avoid.trim();
  const paragraphs: (string | false)[] = [
    TASK,
    FOCUS,
    `视觉风格提示（最高优先级）：${inputs.visualPrompt.trim()}`,
    !!artist &&
      `歌手艺名：${artist}。如画面需要文字，优先展示这个艺名，可与歌单标题一起形成主标题区域。艺名只能出现一次，不要重复书写，不要做两个相同内容的超大字号标题。`,
    TITLE_RULES,
    songs.length > 0 &&
      `${SONG_LIST_HEAD}（已按歌名字数从短到长稳定排序，最终排版时必须严格保持这个顺序）：\n${songs.join('\n')}`,
    !!mustHave && `画面必须包含：${mustHave}`,
    !!avoid && `画面避免出现：${avoid}`,
    ORDER,
    `图片尺寸：${inputs.imageSize}。风格发散度：${String(inputs.temperature)}，${freedomPhrase(inputs.temperature)}。`,
    inputs.hasReferenceImages && REFERENCE,
    inputs.hasReferenceImages && inputs.avatarGuard && AVATAR_GUARD,
    LAYOUT,
    NUMBERING,
    CANVAS,
    MARGINS,
    LONG_TITLES,
    PICTURE,
    AVOID_ALWAYS,
  ];
  return paragraphs.filter((paragraph): paragraph is string => typeof paragraph === 'string').join('\n\n');
}
