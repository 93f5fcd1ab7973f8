// The one place that knows how the desktop shell exposes itself to a page.
// The shell injects a frozen bridge object before any page script runs; every
// other module reaches the shell through `shellHost()` and never touches the
// global directly, so a change of the shell's surface stays in this file.

export type Unlisten = () => void;

export interface WindowCreateOptions {
  title: string;
  width: number;
  height: number;
  minWidth?: number;
  minHeight?: number;
  maxWidth?: number;
  maxHeight?: number;
  center: boolean;
  resizable: boolean;
  maximizable: boolean;
  decorations: boolean;
  alwaysOnTop: boolean;
  visible: boolean;
  focus: boolean;
  url: string;
  /** The ground of the placeholder shown while the window prepares (a CSS colour). */
  background?: string;
}

/** What the page needs from the shell. */
export interface ShellHost {
  /** Label of the window this page runs in. */
  label(): string;
  /** A program command by name; rejects with the bare message text. */
  invoke(command: string, args?: Record<string, unknown>): Promise<unknown>;
  /** A shell operation (window, dialog, notification, process, app). */
  call(operation: string, args?: Record<string, unknown>): Promise<unknown>;
  emit(event: string, payload: unknown): Promise<void>;
  listen(event: string, handler: (payload: unknown) => void): Promise<Unlisten>;
}

type Size = { width: number; height: number } | null;

/** The frozen object the shell's page-start script defines (only what the interface uses). */
interface ShellGlobal {
  label?: string;
  invoke: (command: string, args?: unknown) => Promise<unknown>;
  emit: (event: string, payload: unknown) => Promise<unknown>;
  listen: (event: string, handler: (payload: unknown) => void) => Promise<Unlisten>;
  window: {
    create: (label: string, options: unknown) => Promise<unknown>;
    exists: (label: string) => Promise<unknown>;
    show: (label: string) => Promise<unknown>;
    setFocus: (label: string) => Promise<unknown>;
    minimize: (label: string) => Promise<unknown>;
    unminimize: (label: string) => Promise<unknown>;
    close: (label: string) => Promise<unknown>;
    center: (label: string) => Promise<unknown>;
    setSize: (width: number, height: number, label: string) => Promise<unknown>;
    setMinSize: (width: number | null, height: number | null, label: string) => Promise<unknown>;
    setMaxSize: (width: number | null, height: number | null, label: string) => Promise<unknown>;
    startDragging: (label: string) => Promise<unknown>;
  };
  dialog: { open: (options: unknown) => Promise<unknown>; save: (options: unknown) => Promise<unknown> };
  notification: {
    isPermissionGranted: () => Promise<unknown>;
    requestPermission: () => Promise<unknown>;
    send: (options: unknown) => Promise<unknown>;
  };
  app: { getVersion: () => Promise<unknown> };
  process: { restart: () => Promise<unknown> };
  updater?: {
    check: (options: { timeout: number }) => Promise<unknown>;
    downloadAndInstall: (update: unknown, onEvent: (event: never) => void) => Promise<unknown>;
  };
}

export const SHELL_GLOBAL = '__MORAVEL__';

/** Elements with this attribute move the window when pressed (the shell handles the press). */
export const SHELL_DRAG_REGION = 'data-moravel-drag-region';

function shellGlobal(): ShellGlobal | null {
  if (typeof window === 'undefined') return null;
  const value = (window as unknown as Record<string, unknown>)[SHELL_GLOBAL];
  if (!value || typeof value !== 'object') return null;
  const candidate = value as ShellGlobal;
  return typeof candidate.invoke === 'function' ? candidate : null;
}

/** True when the page runs inside the desktop shell. */
export function hasShell(): boolean {
  return shellGlobal() !== null;
}

type Args = Record<string, unknown>;
const labelOf = (args: Args) => String(args.label);
const sizeOf = (args: Args) => (args.size ?? null) as Size;

/** The shell operations the interface uses, by name. */
const OPERATIONS: Record<string, (shell: ShellGlobal, args: Args) => Promise<unknown>> = {
  'window.create': (s, a) => s.window.create(labelOf(a), a.options),
  'window.exists': (s, a) => s.window.exists(labelOf(a)),
  'window.show': (s, a) => s.window.show(labelOf(a)),
  'window.focus': (s, a) => s.window.setFocus(labelOf(a)),
  'window.minimize': (s, a) => s.window.minimize(labelOf(a)),
  'window.unminimize': (s, a) => s.window.unminimize(labelOf(a)),
  'window.close': (s, a) => s.window.close(labelOf(a)),
  'window.center': (s, a) => s.window.center(labelOf(a)),
  'window.startDragging': (s, a) => s.window.startDragging(labelOf(a)),
  'window.setSize': (s, a) => s.window.setSize(sizeOf(a)!.width, sizeOf(a)!.height, labelOf(a)),
  'window.setMinSize': (s, a) => s.window.setMinSize(sizeOf(a)?.width ?? null, sizeOf(a)?.height ?? null, labelOf(a)),
  'window.setMaxSize': (s, a) => s.window.setMaxSize(sizeOf(a)?.width ?? null, sizeOf(a)?.height ?? null, labelOf(a)),
  'dialog.open': (s, a) => s.dialog.open(a),
  'dialog.save': (s, a) => s.dialog.save(a),
  'notification.isPermissionGranted': (s) => s.notification.isPermissionGranted(),
  'notification.requestPermission': (s) => s.notification.requestPermission(),
  'notification.send': (s, a) => s.notification.send(a),
  'app.version': (s) => s.app.getVersion(),
  'process.restart': (s) => s.process.restart(),
  'updater.check': (s, a) => updaterOf(s).check({ timeout: Number(a.timeout) || 0 }),
  'updater.downloadAndInstall': (s, a) =>
    updaterOf(s).downloadAndInstall(a.update, a.onEvent as (event: never) => void),
};

function updaterOf(shell: ShellGlobal): NonNullable<ShellGlobal['updater']> {
  if (!shell.updater) throw '当前外壳不支持软件更新';
  return shell.updater;
}

/** The shell's surface, or null in browser preview mode. */
export function shellHost(): ShellHost | null {
  const raw = shellGlobal();
  if (!raw) return null;
  return {
    label: () => (typeof raw.label === 'string' && raw.label ? raw.label : 'main'),
    invoke: (command, args) => raw.invoke(command, args ?? {}),
    call: async (operation, args) => {
      const run = OPERATIONS[operation];
      if (!run) throw `当前外壳不支持 ${operation}`;
      return run(raw, args ?? {});
    },
    emit: async (event, payload) => {
      await raw.emit(event, payload);
    },
    listen: (event, handler) => raw.listen(event, handler),
  };
}
