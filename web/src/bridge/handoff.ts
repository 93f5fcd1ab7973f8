// Hand-off of data to a window that is being opened: the opener writes a
// record, the new page reads it when its view mounts. Records older than the
// maximum age are ignored so an old hand-off never leaks into a later opening.

import { handoffKey, storageGet, storageRemove, storageSet } from './storageKeys';

export const HANDOFF_MAX_AGE_MS = 60_000;

export interface HandoffRecord {
  at: number;
  payload: unknown;
}

/** The payload of a stored record text, or null when it is absent, broken or too old. */
export function parseHandoff(text: string | null, now: number, maxAgeMs = HANDOFF_MAX_AGE_MS): unknown {
  if (text === null) return null;
  let record: unknown;
  try {
    record = JSON.parse(text);
  } catch {
    return null;
  }
  if (!record || typeof record !== 'object') return null;
  const { at, payload } = record as Partial<HandoffRecord>;
  if (typeof at !== 'number' || !Number.isFinite(at)) return null;
  if (now - at > maxAgeMs) return null;
  return payload ?? null;
}

export function writeHandoff(label: string, payload: unknown, now = Date.now()): void {
  let text: string;
  try {
    text = JSON.stringify({ at: now, payload } satisfies HandoffRecord);
  } catch (error) {
    console.error(`写入窗口 handoff 失败: ${label}`, error);
    return;
  }
  if (!storageSet(handoffKey(label), text)) console.error(`写入窗口 handoff 失败: ${label}`);
}

export function readHandoff<T = unknown>(label: string, maxAgeMs = HANDOFF_MAX_AGE_MS, now = Date.now()): T | null {
  return parseHandoff(storageGet(handoffKey(label)), now, maxAgeMs) as T | null;
}

export function clearHandoff(label: string): void {
  storageRemove(handoffKey(label));
}
