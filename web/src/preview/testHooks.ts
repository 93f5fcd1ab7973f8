// Test hooks of the browser-preview build, compiled only into the preview test
// build (`vite build --mode preview-test`, which sets __PREVIEW_TEST_HOOKS__);
// every use sits behind that constant, so the other builds drop this module.
// The hooks sit above what they gate: the preview start-up (start.ts) hands the
// bridge and the cloud client the mock backend and the cloud mock wrapped in
// the gate, and neither mock knows of it.
//
// A test seeds the mock before the page loads by setting
// `window.__MORAVEL_PREVIEW_SEED__` in an init script, or later through
// `window.__moravelPreviewTest__.seed(...)`:
//   songs:    my playlist becomes this many generated songs
//   tracks:   the cloud library becomes this many generated tracks
//   messages: the server messages (texts may hold markup: they must show as text)
//   balance:  the credit balance
//   slow:     { name: ms } delays a mock command or cloud operation by name
//   localRuntime: the local conversion runtime is ready
//   jobPolls: a conversion job runs this many polls before it succeeds
//   fail:     { name: message | { message, status } } makes it fail; a status
//             401, 403 or 429 is raised as the cloud would answer it
// and reads `calls`, the names of the mock commands and cloud operations in
// call order.

import type { CommandBackend } from '../bridge/bridge';
import { judgeReply } from '../cloud/client';
import { seedMockBalance, seedMockMessages, seedMockTracks } from '../cloud/cloudMock';
import type { CloudMessage } from '../cloud/types';
import { currentAccessToken } from '../session/session';
import { generatedSongs, seedMockLibrary, setMockJobPolls, setMockLocalRuntime } from './mockBackend';

export type PreviewFailure = string | { message: string; status?: number };

export interface PreviewSeed {
  songs?: number;
  tracks?: number;
  messages?: Partial<CloudMessage>[];
  balance?: number;
  slow?: Record<string, number>;
  fail?: Record<string, PreviewFailure>;
  /** The local conversion runtime is installed and ready. */
  localRuntime?: boolean;
  /** A conversion job runs this many polls before it succeeds (its progress rising). */
  jobPolls?: number;
}

export interface PreviewTestApi {
  seed(seed: PreviewSeed): void;
  calls: string[];
}

export const PRE_LOAD_SEED = '__MORAVEL_PREVIEW_SEED__';
export const TEST_API = '__moravelPreviewTest__';

const slow = new Map<string, number>();
const fail = new Map<string, PreviewFailure>();
const calls: string[] = [];

function applySeed(seed: PreviewSeed): void {
  if (typeof seed.songs === 'number') seedMockLibrary(generatedSongs(Math.max(0, Math.floor(seed.songs))));
  if (typeof seed.tracks === 'number') seedMockTracks(Math.max(0, Math.floor(seed.tracks)));
  if (Array.isArray(seed.messages)) {
    const now = Date.now();
    seedMockMessages(
      seed.messages.map((message, index) => ({
        id: message.id ?? `seed-msg-${index + 1}`,
        title: message.title ?? '',
        content: message.content ?? '',
        publishedAt: message.publishedAt ?? new Date(now - index * 60_000).toISOString(),
      })),
    );
  }
  if (typeof seed.balance === 'number') seedMockBalance(seed.balance);
  if (typeof seed.localRuntime === 'boolean') setMockLocalRuntime(seed.localRuntime);
  if (typeof seed.jobPolls === 'number') setMockJobPolls(seed.jobPolls);
  for (const [name, ms] of Object.entries(seed.slow ?? {})) slow.set(name, ms);
  for (const [name, failure] of Object.entries(seed.fail ?? {})) fail.set(name, failure);
}

/** Installs the hooks and applies a seed set before the page loaded. */
export function installPreviewTestHooks(): void {
  const target = window as unknown as Record<string, unknown>;
  const api: PreviewTestApi = { seed: applySeed, calls };
  target[TEST_API] = api;
  const early = target[PRE_LOAD_SEED];
  if (early && typeof early === 'object') applySeed(early as PreviewSeed);
}

/** Runs before every mock command and cloud operation: records it, then waits or fails as seeded. */
export async function previewGate(name: string): Promise<void> {
  calls.push(name);
  const delay = slow.get(name);
  if (delay) await new Promise((resolve) => setTimeout(resolve, delay));
  const failure = fail.get(name);
  if (failure === undefined) return;
  const { message, status } = typeof failure === 'string' ? { message: failure, status: undefined } : failure;
  if (status) judgeReply(status, { code: status, message }, currentAccessToken());
  throw new Error(message);
}

/** The command backend behind the gate: each command under its own name. */
export function gatedBackend(answer: CommandBackend): CommandBackend {
  return async (command, args) => {
    await previewGate(command);
    return answer(command, args);
  };
}

/** The module's functions, each behind the gate under its own name. */
export function gatedModule<T extends object>(module: T): T {
  const gated: Record<string, unknown> = {};
  for (const [name, value] of Object.entries(module)) {
    gated[name] =
      typeof value === 'function'
        ? async (...args: unknown[]) => {
            await previewGate(name);
            return (value as (...a: unknown[]) => unknown)(...args);
          }
        : value;
  }
  return gated as T;
}
