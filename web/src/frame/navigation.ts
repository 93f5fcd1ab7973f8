// The main window's navigation views and the switch between them.

import { Image, ListMusic, Music2, Sparkles, type LucideIcon } from 'lucide-react';
import { useAppStore, type NavView } from '../stores/appStore';

export interface NavItem {
  id: NavView;
  title: string;
  icon: LucideIcon;
}

/** The navigation table, in its declared order. */
export const NAV_ITEMS: readonly NavItem[] = [
  { id: 'recommend', title: '推荐', icon: Sparkles },
  { id: 'works', title: '我的歌单', icon: ListMusic },
  { id: 'request', title: '我要点歌', icon: Music2 },
  { id: 'playlistMaker', title: '歌单制作', icon: Image },
];

/** The order of the sidebar. */
export const SIDEBAR_ORDER: readonly NavView[] = ['recommend', 'request', 'playlistMaker', 'works'];

export function navItem(id: NavView): NavItem {
  return NAV_ITEMS.find((item) => item.id === id)!;
}

/** The `data-tour` mark of a navigation button. */
export const navTourTarget = (id: NavView) => `nav-${id}`;

export const VIEW_SWITCH_MS = 280;
export const VIEW_SWITCH_EASING = 'cubic-bezier(0.4, 0, 0.2, 1)';

/**
 * Selects a view: nothing when it is the active one; else the app store's
 * `setActiveNav` (which also ends a global search) and the content plane's
 * entry animation, restarted when one is still running.
 */
export function selectView(id: NavView): void {
  if (useAppStore.getState().activeNav === id) return;
  useAppStore.getState().setActiveNav(id);
  const shell = document.querySelector<HTMLElement>('.content-plane .nav-content-shell');
  if (!shell || typeof shell.animate !== 'function') return;
  shell.getAnimations?.().forEach((animation) => animation.cancel());
  shell.animate(
    [
      { opacity: 0.88, transform: 'translateX(10px)' },
      { opacity: 1, transform: 'translateX(0)' },
    ],
    { duration: VIEW_SWITCH_MS, easing: VIEW_SWITCH_EASING },
  );
}
