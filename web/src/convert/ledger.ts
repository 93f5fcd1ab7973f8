// The pending-import ledger: results that exist (a finished cloud generation)
// or were paid for (a committed local generation) but are not in my playlist
// yet. It lives in the local storage all windows share, newest first.
//
// Records carry the account they belong to: an account sees and retries only
// its own (records written before accounts were kept are everyone's). Nothing
// leaves the ledger by age or count: a record goes when its result is in my
// playlist or when its user chose "忽略".

import { STORAGE_KEYS, storageGet, storageSet } from '../bridge/storageKeys';

export interface PendingOutputFile {
  fileName: string;
  sizeBytes: number;
  mimeType: string;
  url: string;
}

export interface PendingImport {
  kind: 'cloud' | 'local';
  generationId: string;
  /** The account the result belongs to ("" for records of older versions). */
  userId?: string;
  localJobId?: string;
  sourceSongId: string;
  voiceModelId: string;
  voiceModelName: string;
  voiceModelFingerprint?: string;
  cloudTrackId?: number | null;
  outputFile?: PendingOutputFile | null;
  /** Local results: the converted files in the cache, so that a retry works after a restart. */
  outputAudioPath?: string | null;
  outputHarmonyPath?: string | null;
  /**
   * Local results: false while the charge's answer is not known (the record is written before
   * the charge is asked for); a retry confirms the charge first, which the cloud answers once
   * per generation.
   */
  charged?: boolean;
  trackTitle: string;
  failedAt: number;
  lastError: string;
}

function readAll(): PendingImport[] {
  const text = storageGet(STORAGE_KEYS.pendingRvcImport);
  if (text === null) return [];
  try {
    const value = JSON.parse(text) as unknown;
    if (!Array.isArray(value)) return [];
    return value.filter(
      (record): record is PendingImport =>
        !!record && typeof record === 'object' && typeof (record as PendingImport).generationId === 'string' &&
        (record as PendingImport).generationId !== '',
    );
  } catch {
    return [];
  }
}

function writeAll(records: PendingImport[]): boolean {
  return storageSet(STORAGE_KEYS.pendingRvcImport, JSON.stringify(records));
}

const ownedBy = (record: PendingImport, userId: string) => !record.userId || record.userId === userId;

/** The signed-in account's records, newest first. */
export function readPendingImports(userId: string): PendingImport[] {
  if (!userId) return [];
  return readAll().filter((record) => ownedBy(record, userId));
}

/** Adds (or replaces, by generation) a record at the front; false when storage refused it. */
export function recordPendingImport(record: PendingImport): boolean {
  const rest = readAll().filter((item) => item.generationId !== record.generationId);
  return writeAll([record, ...rest]);
}

/** Removes the record of a generation, whoever's it is: its result is in my playlist. */
export function removePendingImport(generationId: string): void {
  const all = readAll();
  const rest = all.filter((item) => item.generationId !== generationId);
  if (rest.length !== all.length) writeAll(rest);
}

/** A record's change (for instance its charge confirmed), written in place. */
export function updatePendingImport(generationId: string, change: Partial<PendingImport>): void {
  const all = readAll();
  const index = all.findIndex((item) => item.generationId === generationId);
  if (index < 0) return;
  all[index] = { ...all[index]!, ...change, generationId };
  writeAll(all);
}
