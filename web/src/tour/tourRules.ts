// The onboarding tour's data and pure rules: its steps, the spotlight box
// and where the card goes, and the version whose tour was seen.

import { STORAGE_KEYS, storageGet, storageSet } from '../bridge/storageKeys';

export interface TourStep {
  id: string;
  /** The `data-tour` value of the element to highlight; empty for none. */
  target: string;
  /** The main window's view to show first. */
  nav?: string;
  title: string;
  body: string;
}

export const TOUR_STEPS: readonly TourStep[] = [
  {
    id: 'welcome',
    target: '',
    title: '欢迎使用Moravel',
    body: '大约一分钟，带你走完点歌（会按报价扣积分）、写入歌单和开唱的核心流程。随时可点「跳过」。',
  },
  {
    id: 'nav-request',
    target: 'nav-request',
    nav: 'request',
    title: '我要点歌',
    body: '这里是云端曲库。先试听，再点「点歌」：会用你的音色做转换，并按报价扣积分。',
  },
  {
    id: 'nav-recommend',
    target: 'nav-recommend',
    nav: 'recommend',
    title: '推荐',
    body: '推荐页汇总热门与精选曲目，适合快速发现想唱的歌。点歌规则与「我要点歌」相同。',
  },
  {
    id: 'topbar-search',
    target: 'topbar-search',
    title: '搜索',
    body: '在顶栏输入歌名或歌手，会同时搜索「我的歌单」与云端曲库。本地可唱或已转换的云端曲会显示「K歌」。',
  },
  {
    id: 'cloud-convert',
    target: 'cloud-convert-area',
    nav: 'request',
    title: '点歌与积分',
    body: '「点歌」会先显示预计扣多少积分，确认后再转换。成功写入「我的歌单」后才可「K歌」。右下角可看进度。',
  },
  {
    id: 'nav-works',
    target: 'nav-works',
    nav: 'works',
    title: '我的歌单',
    body: '点歌结果和本地曲都在这里。选中歌曲即可打开演唱窗口，三轨同步播放。',
  },
  {
    id: 'sidebar-credit',
    target: 'sidebar-credit',
    title: '积分',
    body: '侧栏可查看积分余额。点歌会消耗积分，可在此进入充值与规则说明。',
  },
  {
    id: 'topbar-settings',
    target: 'topbar-settings',
    title: '更多',
    body: '设置、音频调试、消息、软件更新等都在这里。想再看一遍引导，也可从本菜单打开「新手引导」。',
  },
];

export const TOUR_CARD_WIDTH = 320;
export const TOUR_CARD_HEIGHT = 200;
const GAP = 14;
const MARGIN = 16;
const SPOT_PADDING = 8;

export interface Box {
  left: number;
  top: number;
  width: number;
  height: number;
}

export interface Viewport {
  width: number;
  height: number;
}

/** The spotlight around an element's box: grown by 8 px, none for a box that has no size. */
export function spotlightFor(box: Box | null): Box | null {
  if (!box || (box.width < 1 && box.height < 1)) return null;
  return {
    left: box.left - SPOT_PADDING,
    top: box.top - SPOT_PADDING,
    width: box.width + 2 * SPOT_PADDING,
    height: box.height + 2 * SPOT_PADDING,
  };
}

const hold = (value: number, low: number, high: number) => Math.max(low, Math.min(value, high));

/**
 * The box the spotlight's frame is drawn on: the spotlight cut to the window, so that a frame around
 * an element at the window's edge (the top bar's search and buttons) is drawn whole inside it.
 */
export function spotlightFrame(spot: Box, view: Viewport): Box {
  const left = hold(spot.left, 0, view.width);
  const top = hold(spot.top, 0, view.height);
  const right = hold(spot.left + spot.width, left, view.width);
  const bottom = hold(spot.top + spot.height, top, view.height);
  return { left, top, width: right - left, height: bottom - top };
}

/** Where the card's top-left corner goes: centred without a spotlight, else below, above or level with it. */
export function tourCardPosition(spot: Box | null, view: Viewport): { left: number; top: number } {
  if (!spot) {
    return {
      left: Math.max(MARGIN, (view.width - TOUR_CARD_WIDTH) / 2),
      top: Math.max(MARGIN, (view.height - TOUR_CARD_HEIGHT) / 2),
    };
  }
  const below = spot.top + spot.height + GAP;
  const above = spot.top - TOUR_CARD_HEIGHT - GAP;
  let top: number;
  if (below + TOUR_CARD_HEIGHT <= view.height - MARGIN) top = below;
  else if (above > MARGIN) top = above;
  else top = hold(spot.top, MARGIN, view.height - TOUR_CARD_HEIGHT - MARGIN);
  const left = hold(spot.left + spot.width / 2 - TOUR_CARD_WIDTH / 2, MARGIN, view.width - TOUR_CARD_WIDTH - MARGIN);
  return { left, top };
}

/** The dark bands around a spotlight: above, left, right, below. */
export function maskBands(spot: Box, view: Viewport): Box[] {
  const right = spot.left + spot.width;
  const bottom = spot.top + spot.height;
  return [
    { left: 0, top: 0, width: view.width, height: Math.max(0, spot.top) },
    { left: 0, top: spot.top, width: Math.max(0, spot.left), height: spot.height },
    { left: right, top: spot.top, width: Math.max(0, view.width - right), height: spot.height },
    { left: 0, top: bottom, width: view.width, height: Math.max(0, view.height - bottom) },
  ];
}

export type TourKeyAction = 'close' | 'next' | 'back' | 'none';

/** What a key does on step `index` of `count`. */
export function tourKeyAction(key: string, index: number, count: number): TourKeyAction {
  if (key === 'Escape') return 'close';
  if (key === 'ArrowRight' || key === 'Enter') return index >= count - 1 ? 'close' : 'next';
  if (key === 'ArrowLeft') return index > 0 ? 'back' : 'none';
  return 'none';
}

export function readSeenTourVersion(): string | null {
  return storageGet(STORAGE_KEYS.onboardingSeenVersion);
}

/** A failed read counts as not seen. */
export function tourNotSeen(version: string): boolean {
  return readSeenTourVersion() !== version;
}

/** A failed write is ignored: the tour then shows again next time. */
export function markTourSeen(version: string): void {
  storageSet(STORAGE_KEYS.onboardingSeenVersion, version);
}
