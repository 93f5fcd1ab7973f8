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
  (window as unknown as Record<string, unknown>)[SHELL_GLOBAL] = Object.freeze({
    label,
    invoke: (name: string, args: unknown) => {
      shell.calls.push({ kind: 'invoke', name, args, at: now() });
      return answer(shell.commands, name, args, `Command ${name} not found`);
    },
    call: (name: string, args: unknown) => {
      shell.calls.push({ kind: 'call', name, args, at: now() });
      return answer(shell.operations, name, args, `unsupported ${name}`);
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
  });
  return shell;
}
