// The main window's own state besides the app, auth and credit stores: the
// notice, which menu, panel or in-page dialog is open, the view state the
// views share (sorts, category), and the start-up loads' flags.

import { create } from 'zustand';
import type { SubWindowLabel } from '../bridge/windows';
import type { CloudCategory } from '../cloud/types';
import type { CacheInfo } from '../types';

export const MAIN_NOTICE_MS = 1800;
/** The song highlighted in `works` loses its mark after this long. */
export const HIGHLIGHT_MS = 5000;

export type CreditTab = 'logs' | 'redeem' | 'rules';
export type WorksSort = 'time' | 'name';
export type RequestSort = 'latest' | 'hot';

export interface CategoryTab {
  code: string;
  label: string;
  categoryCodes: string[];
}

export const ALL_CATEGORIES: CategoryTab = { code: 'all', label: '全部', categoryCodes: [] };

/** The tabs of `request`: "全部", then the enabled cloud categories by sort order, then id. */
export function categoryTabs(categories: readonly CloudCategory[]): CategoryTab[] {
  const enabled = categories
    .filter((category) => category.status === true)
    .sort((a, b) => a.sortOrder - b.sortOrder || a.id - b.id);
  return [ALL_CATEGORIES, ...enabled.map((c) => ({ code: c.code, label: c.label, categoryCodes: [c.code] }))];
}

export interface FrameState {
  /** The notice toast's text and when it was last set (a new set restarts its time). */
  notice: string;
  noticeAt: number;
  settingsMenuOpen: boolean;
  profilePanelOpen: boolean;
  /** Browser preview mode: the sub-window shown as an in-page dialog. */
  pageDialog: SubWindowLabel | null;
  /** The tab the credit dialog opens on. */
  creditTab: CreditTab;
  /** The onboarding tour is shown (the tour overlay reads it). */
  tourOpen: boolean;
  /** Unread messages or notifications: the "更多" button and the "系统通知" entry show a dot. */
  hasUnreadNotifications: boolean;

  worksSort: WorksSort;
  requestSort: RequestSort;
  categories: CloudCategory[];
  categoryCode: string;
  highlightSongId: string;

  localRuntimeReady: boolean;
  runtimeAssetsPresent: boolean;
  cacheInfo: CacheInfo | null;

  showNotice(text: string): void;
  setSettingsMenuOpen(open: boolean): void;
  setProfilePanelOpen(open: boolean): void;
  openPageDialog(label: SubWindowLabel): void;
  closePageDialog(): void;
  /** Closes the settings menu, the profile panel and any in-page dialog. */
  closeMenusAndDialogs(): void;
  setTourOpen(open: boolean): void;
  setCategories(categories: CloudCategory[]): void;
  setCategoryCode(code: string): void;
  highlightSong(songId: string): void;
}

let highlightTimer: ReturnType<typeof setTimeout> | undefined;

export function initialFrameFields() {
  return {
    notice: '',
    noticeAt: 0,
    settingsMenuOpen: false,
    profilePanelOpen: false,
    pageDialog: null,
    creditTab: 'logs' as CreditTab,
    tourOpen: false,
    hasUnreadNotifications: false,
    worksSort: 'time' as WorksSort,
    requestSort: 'latest' as RequestSort,
    categories: [] as CloudCategory[],
    categoryCode: ALL_CATEGORIES.code,
    highlightSongId: '',
    localRuntimeReady: false,
    runtimeAssetsPresent: false,
    cacheInfo: null as CacheInfo | null,
  } satisfies Partial<FrameState>;
}

export const useFrameStore = create<FrameState>()((set, get) => ({
  ...initialFrameFields(),

  showNotice: (text) => {
    if (!text) return;
    set({ notice: text, noticeAt: Date.now() });
  },
  setSettingsMenuOpen: (open) => set({ settingsMenuOpen: open }),
  setProfilePanelOpen: (open) => set({ profilePanelOpen: open }),
  openPageDialog: (label) => set({ pageDialog: label, settingsMenuOpen: false, profilePanelOpen: false }),
  closePageDialog: () => set({ pageDialog: null }),
  closeMenusAndDialogs: () => set({ settingsMenuOpen: false, profilePanelOpen: false, pageDialog: null }),
  setTourOpen: (open) => set({ tourOpen: open }),
  setCategories: (categories) => {
    const known = categoryTabs(categories).some((tab) => tab.code === get().categoryCode);
    set({ categories, categoryCode: known ? get().categoryCode : ALL_CATEGORIES.code });
  },
  setCategoryCode: (code) => set({ categoryCode: code }),
  highlightSong: (songId) => {
    clearTimeout(highlightTimer);
    set({ highlightSongId: songId });
    if (songId) highlightTimer = setTimeout(() => set({ highlightSongId: '' }), HIGHLIGHT_MS);
  },
}));

/** Shows a notice in the main window's toast (1800 ms). */
export function showNotice(text: string): void {
  useFrameStore.getState().showNotice(text);
}
