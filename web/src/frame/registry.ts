// The main window is a frame with slots. A feature adds itself by registering
// here from its own module (and one import line in features.ts); the frame
// never names a feature's component.
//
// - views: what the content plane shows for a navigation view, or for the
//   global search results;
// - overlays: drawn above the frame while signed in (toasts, banners, tours);
// - window views: the view of a sub-window by label; the window router shows
//   it in its own window, and in browser preview mode the main window shows it
//   as an in-page dialog;
// - main listeners: inter-window event listeners of the main window (desktop
//   program only), installed once when the main window mounts;
// - signed-in effects: run whenever the signed-in state or the access token
//   changes, in registration order;
// - signed-out resets: run in the main window on every sign-out;
// - settings-menu hooks: run each time the "更多" menu opens.

import type { ComponentType } from 'react';
import type { SubWindowLabel } from '../bridge/windows';
import type { NavView } from '../stores/appStore';

export type Stop = () => void;

export type ViewSlot = NavView | 'searchResults';

/** Props of a sub-window's view. `onClose` is given when it is shown as an in-page dialog of the main window. */
export interface WindowViewProps {
  onClose?: () => void;
}

export interface OverlayEntry {
  id: string;
  component: ComponentType;
  /** Lower first (drawn below later ones). */
  order: number;
}

export interface SessionContext {
  signedIn: boolean;
  /** "" when signed out. */
  token: string;
}

/** Returns an optional clean-up, run before the effect runs again and when the main window unmounts. */
export type SignedInEffect = (context: SessionContext) => void | Stop;

export type SignedOutReset = () => void;

const views = new Map<ViewSlot, ComponentType>();
const overlays = new Map<string, OverlayEntry>();
const windowViews = new Map<SubWindowLabel, ComponentType<WindowViewProps>>();
const mainListeners = new Map<string, () => Stop | Promise<Stop>>();
const signedInEffects = new Map<string, SignedInEffect>();
const signedOutResets = new Map<string, SignedOutReset>();
const menuOpenHooks = new Map<string, () => void>();

export function registerView(slot: ViewSlot, component: ComponentType): void {
  views.set(slot, component);
}

export function viewFor(slot: ViewSlot): ComponentType | null {
  return views.get(slot) ?? null;
}

export function registerOverlay(id: string, component: ComponentType, order = 100): void {
  overlays.set(id, { id, component, order });
}

export function registeredOverlays(): OverlayEntry[] {
  return [...overlays.values()].sort((a, b) => a.order - b.order);
}

export function registerWindowView(label: SubWindowLabel, component: ComponentType<WindowViewProps>): void {
  windowViews.set(label, component);
}

export function windowViewFor(label: string): ComponentType<WindowViewProps> | null {
  return windowViews.get(label as SubWindowLabel) ?? null;
}

/** `install` is called once in the desktop program's main window; it resolves with its stop function. */
export function registerMainListener(id: string, install: () => Stop | Promise<Stop>): void {
  mainListeners.set(id, install);
}

export function registeredMainListeners(): (() => Stop | Promise<Stop>)[] {
  return [...mainListeners.values()];
}

export function registerSignedInEffect(id: string, effect: SignedInEffect): void {
  signedInEffects.set(id, effect);
}

export function registeredSignedInEffects(): SignedInEffect[] {
  return [...signedInEffects.values()];
}

export function registerSignedOutReset(id: string, reset: SignedOutReset): void {
  signedOutResets.set(id, reset);
}

/** Runs every reset; one that throws does not stop the others. */
export function runSignedOutResets(): void {
  for (const [id, reset] of signedOutResets) {
    try {
      reset();
    } catch (error) {
      console.error(`退出登录清理失败: ${id}`, error);
    }
  }
}

export function registerSettingsMenuHook(id: string, hook: () => void): void {
  menuOpenHooks.set(id, hook);
}

export function runSettingsMenuHooks(): void {
  for (const hook of menuOpenHooks.values()) hook();
}
