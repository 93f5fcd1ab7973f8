// A stand-in for the shell's bridge object, recording every call. Tests give
// it the answers of the commands and operations they exercise.

import { SHELL_GLOBAL } from '../src/bridge/shell';

export type Answer = (args: Record<string, unknown>) => unknown;

export interface FakeShell {
  calls: { kind: 'invoke' | 'call' | 'emit'; name: string; args: unknown; at: number }[];
  commands: Record<string, Answer>;
  operations: Record<string, Answer>;
  listeners: Map<string, Set<(payload: unknown) => void>>;
  deliver(event: string, payload: unknown): void;
  names(kind?: 'invoke' | 'call' | 'emit'): string[];
  remove(): void;
}

export function installFakeShell(label = 'main', now: () => number = () => Date.now()): FakeShell {
  const shell: FakeShell = {
    calls: [],
    commands: {},
    operations: {},
    listeners: new Map(),
    deliver(event, payload) {
      shell.listeners.get(event)?.forEach((handler) => handler(payload));
    },
    names(kind) {
      return shell.calls.filter((call) => !kind || call.kind === kind).map((call) => call.name);
    },
    remove() {
      delete (window as unknown as Record<string, unknown>)[SHELL_GLOBAL];
    },
  };
  const answer = async (table: Record<string, Answer>, name: string, args: unknown, missing: string) => {
    const handler = table[name];
    if (!handler) throw missing;
    return handler((args ?? {}) as Record<string, unknown>);
  };
  // The shell's surface, recording each operation under the interface's own operation name.
  const op = (name: string, args: Record<string, unknown> = {}) => {
    shell.calls.push({ kind: 'call', name, args, at: now() });
    return answer(shell.operations, name, args, `unsupported ${name}`);
  };
  const size = (width: number | null, height: number | null) => (width === null ? null : { width, height });
  const byLabel = (name: string) => (target: string) => op(name, { label: target });
  (window as unknown as Record<string, unknown>)[SHELL_GLOBAL] = Object.freeze({
    label,
    invoke: (name: string, args: unknown) => {
      shell.calls.push({ kind: 'invoke', name, args, at: now() });
      return answer(shell.commands, name, args, `Command ${name} not found`);
    },
    emit: async (event: string, payload: unknown) => {
      shell.calls.push({ kind: 'emit', name: event, args: payload, at: now() });
      shell.deliver(event, payload);
    },
    listen: async (event: string, handler: (payload: unknown) => void) => {
      if (!shell.listeners.has(event)) shell.listeners.set(event, new Set());
      shell.listeners.get(event)!.add(handler);
      return () => shell.listeners.get(event)?.delete(handler);
    },
    window: Object.freeze({
      create: (target: string, options: unknown) => op('window.create', { label: target, options }),
      exists: byLabel('window.exists'),
      show: byLabel('window.show'),
      setFocus: byLabel('window.focus'),
      minimize: byLabel('window.minimize'),
      unminimize: byLabel('window.unminimize'),
      close: byLabel('window.close'),
      center: byLabel('window.center'),
      startDragging: byLabel('window.startDragging'),
      setSize: (w: number, h: number, target: string) => op('window.setSize', { label: target, size: size(w, h) }),
      setMinSize: (w: number | null, h: number | null, target: string) => op('window.setMinSize', { label: target, size: size(w, h) }),
      setMaxSize: (w: number | null, h: number | null, target: string) => op('window.setMaxSize', { label: target, size: size(w, h) }),
    }),
    dialog: Object.freeze({
      open: (options: Record<string, unknown>) => op('dialog.open', options),
      save: (options: Record<string, unknown>) => op('dialog.save', options),
    }),
    notification: Object.freeze({
      isPermissionGranted: () => op('notification.isPermissionGranted'),
      requestPermission: () => op('notification.requestPermission'),
      send: (options: Record<string, unknown>) => op('notification.send', options),
    }),
    app: Object.freeze({ getVersion: () => op('app.version') }),
    process: Object.freeze({ restart: () => op('process.restart') }),
    updater: Object.freeze({
      check: (options: { timeout: number }) => op('updater.check', options),
      downloadAndInstall: (update: unknown, onEvent: unknown) => op('updater.downloadAndInstall', { update, onEvent }),
    }),
  });
  return shell;
}
