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

/** The raw object the shell's page-start script defines. */
interface ShellGlobal {
  label?: string;
  invoke: (command: string, args?: unknown) => Promise<unknown>;
  call?: (operation: string, args?: unknown) => Promise<unknown>;
  emit?: (event: string, payload: unknown) => Promise<unknown> | unknown;
  listen?: (event: string, handler: (payload: unknown) => void) => Promise<Unlisten> | Unlisten;
}

export const SHELL_GLOBAL = '__MORAVEL_SHELL__';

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

function missing(what: string): Promise<never> {
  return Promise.reject(`当前外壳不支持 ${what}`);
}

/** The shell's surface, or null in browser preview mode. */
export function shellHost(): ShellHost | null {
  const raw = shellGlobal();
  if (!raw) return null;
  return {
    label: () => (typeof raw.label === 'string' && raw.label ? raw.label : 'main'),
    invoke: (command, args) => raw.invoke(command, args ?? {}),
    call: (operation, args) => (raw.call ? raw.call(operation, args ?? {}) : missing(operation)),
    emit: async (event, payload) => {
      if (!raw.emit) return missing('emit');
      await raw.emit(event, payload);
    },
    listen: async (event, handler) => {
      if (!raw.listen) return missing('listen');
      return raw.listen(event, handler);
    },
  };
}
