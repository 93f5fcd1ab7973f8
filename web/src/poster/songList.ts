// The poster's song list as text: reading titles out of my playlist, cleaning
// and sorting a typed list, and reading the list back out of a stored prompt.

import type { Song } from '../types';

/** Most titles one poster lays out; a longer list is cut with a notice. */
export const MAX_POSTER_SONGS = 50;
/** Longest title (in characters) that goes into a prompt. */
export const MAX_TITLE_CHARS = 80;
/** Longest artist name (in characters). */
export const MAX_ARTIST_CHARS = 40;

/** Characters of a line: code points left after every white-space character is removed. */
export function charCount(line: string): number {
  return [...line.replace(/\s+/gu, '')].length;
}

/** The first `max` code points of a text. */
export function clipChars(text: string, max: number): string {
  const chars = [...text];
  return chars.length > max ? chars.slice(0, max).join('') : text;
}

// Arabic digits with a separator ("1.", "02、", "(3):", "4-"); the prefix is only
// an enumerator when the line's numbering is one (see `stripEnumerators`).
const DIGIT_PREFIX = /^\(?(\d+)\)?([.)、:：-])(\s*)/u;
// Digits inside brackets: "(1)", "（2）".
const BRACKET_PREFIX = /^[（(]\d+[）)]\s*/u;
// Chinese numerals with an enumeration mark: "三、", "十一. ".
const CHINESE_PREFIX = /^[一二三四五六七八九十]+\s*[、.．]\s*/u;

interface DigitPrefix {
  number: number;
  separator: string;
  spaced: boolean;
  length: number;
}

function digitPrefix(line: string): DigitPrefix | null {
  const match = DIGIT_PREFIX.exec(line);
  if (!match) return null;
  // the end of the line counts as white space: "3." alone is an empty entry
  const spaced = match[3].length > 0 || match[0].length === line.length;
  return { number: Number(match[1]), separator: match[2], spaced, length: match[0].length };
}

/**
 * Whether the digit prefixes of these lines read as a numbered list: at least
 * two lines, every line numbered, one separator, counting up by one from 0 or 1.
 */
function numberedList(prefixes: (DigitPrefix | null)[]): boolean {
  if (prefixes.length < 2 || prefixes.some((prefix) => prefix === null)) return false;
  const list = prefixes as DigitPrefix[];
  if (list[0].number > 1) return false;
  return list.every(
    (prefix, index) => prefix.separator === list[0].separator && prefix.number === list[0].number + index,
  );
}

/**
 * Trims each line and removes one enumerator prefix from it, dropping lines
 * that end up empty. A bracketed number or a Chinese numeral with its mark is
 * always an enumerator. Arabic digits with a separator are one only when white
 * space (or the line's end) follows the separator or the whole list is numbered 1, 2, 3…, so titles
 * such as "5:55" or "1-2-3" survive any number of passes.
 */
export function stripEnumerators(lines: string[]): string[] {
  const trimmed = lines.map((line) => line.trim()).filter((line) => line !== '');
  const prefixes = trimmed.map(digitPrefix);
  const listNumbered = numberedList(prefixes);
  const out: string[] = [];
  trimmed.forEach((line, index) => {
    let rest = line;
    const digits = prefixes[index];
    if (digits && (digits.spaced || listNumbered)) rest = line.slice(digits.length);
    else if (BRACKET_PREFIX.test(line)) rest = line.replace(BRACKET_PREFIX, '');
    else if (CHINESE_PREFIX.test(line)) rest = line.replace(CHINESE_PREFIX, '');
    rest = rest.trim();
    if (rest) out.push(rest);
  });
  return out;
}

function splitLines(text: string): string[] {
  return text.split('\n');
}

/** Shortest first by character count; equal counts keep their order. */
export function sortByCharCount(lines: string[]): string[] {
  return lines
    .map((line, index) => ({ line, index, count: charCount(line) }))
    .sort((a, b) => a.count - b.count || a.index - b.index)
    .map((entry) => entry.line);
}

/** Song list normaliser: enumerators removed, empty lines dropped, shortest first. */
export function normalizeSongList(text: string): string {
  return sortByCharCount(stripEnumerators(splitLines(text))).join('\n');
}

/**
 * Line cleaner for the text area's content. With `sort` the cleaned lines are
 * also sorted; the enumerators are removed once either way.
 */
export function cleanLines(text: string, sort: boolean): string {
  const lines = stripEnumerators(splitLines(text));
  return (sort ? sortByCharCount(lines) : lines).join('\n');
}

/** Number of titles in a song list text, as the view counts them. */
export function songCount(text: string): number {
  const cleaned = cleanLines(text, false);
  return cleaned ? cleaned.split('\n').length : 0;
}

/** A sorted list cut to the poster's limits: at most `MAX_POSTER_SONGS` titles of at most `MAX_TITLE_CHARS`. */
export function capSongList(lines: string[]): { lines: string[]; dropped: number } {
  const kept = lines.slice(0, MAX_POSTER_SONGS).map((line) => clipChars(line, MAX_TITLE_CHARS).trim());
  return { lines: kept, dropped: Math.max(0, lines.length - MAX_POSTER_SONGS) };
}

/**
 * The list a generation sends: cleaned once, cut to the poster's limits in the
 * user's order, then sorted. `total` counts the titles before the cut.
 */
export function posterSongList(text: string): { list: string; total: number; dropped: number } {
  const lines = stripEnumerators(splitLines(text));
  const capped = capSongList(lines);
  return { list: sortByCharCount(capped.lines).join('\n'), total: lines.length, dropped: capped.dropped };
}

// ---- titles from my playlist ----

const HEX_TAIL = /\s*-\s*[0-9a-fA-F]{6,12}$/u;
const BRACKET_HEX_TAIL = /\s*[（(][^（）()]*[）)]\s*-\s*[0-9a-fA-F]{6,12}\s*$/u;

/** Removes the " - 1a2b3c4d" and " (Live) - 1A2B3C" endings that song folders carry. */
export function removeSuffix(text: string): string {
  return text
    .trim()
    .replace(BRACKET_HEX_TAIL, '')
    .replace(HEX_TAIL, '')
    .replace(/\s+/gu, ' ')
    .trim();
}

const SEPARATORS = '-—–/\\\\|｜:：';

function escapeRegExp(text: string): string {
  return text.replace(/[.*+?^${}()|[\]\\/]/g, '\\$&');
}

/** The title of a song for the poster: folder suffixes and the artist around the name removed. */
export function songTitle(song: Pick<Song, 'name' | 'artist' | 'folder_name'>): string {
  let title = removeSuffix((song.name ?? '').trim());
  const folder = (song.folder_name ?? '').trim();
  if (folder) {
    const folderTitle = removeSuffix(folder);
    if (folderTitle && charLength(folderTitle) < charLength(title) && title.startsWith(folderTitle)) title = folderTitle;
  }
  const artist = (song.artist ?? '').trim();
  if (!artist) return title;
  const name = escapeRegExp(artist);
  const separator = `\\s*[${SEPARATORS}]\\s*`;
  title = title
    .replace(new RegExp(`^${name}${separator}`, 'iu'), '')
    .replace(new RegExp(`${separator}${name}$`, 'iu'), '');
  return title.trim();
}

function charLength(text: string): number {
  return [...text].length;
}

function titleKey(title: string): string {
  return title.replace(/\s+/gu, ' ').trim().toLowerCase();
}

/** My playlist read as the maker's list: cleaned titles, duplicates dropped, shortest first. */
export function songListFromPlaylist(songs: Pick<Song, 'name' | 'artist' | 'folder_name'>[]): string {
  const seen = new Set<string>();
  const titles: string[] = [];
  for (const song of songs) {
    const title = songTitle(song);
    if (!title) continue;
    const key = titleKey(title);
    if (seen.has(key)) continue;
    seen.add(key);
    titles.push(title);
  }
  return normalizeSongList(titles.join('\n'));
}

// ---- reading a stored prompt ----

export const SONG_LIST_HEAD = '固定歌曲列表';
const LIST_END_HEADS = ['画面必须', '画面避免', '排序硬约束', '图片尺寸'];

/** The titles of the fixed song list in a prompt (empty when the prompt has none). */
export function songsInPrompt(prompt: string | null | undefined): string[] {
  const lines = (prompt ?? '')
    .split('\n')
    .map((line) => line.trim())
    .filter((line) => line !== '');
  const start = lines.findIndex((line) => line.startsWith(SONG_LIST_HEAD));
  if (start < 0) return [];
  const titles: string[] = [];
  for (const line of lines.slice(start + 1)) {
    if (LIST_END_HEADS.some((head) => line.startsWith(head))) break;
    titles.push(line);
  }
  return titles;
}
