// The main window's software-update state: what the update check found, its
// status and progress, and the rack status the update offers read. The checks
// that change it are the frame's (frame/update.ts); the notifications read it.

import { create } from 'zustand';

export type UpdateStatus = 'idle' | 'checking' | 'available' | 'latest' | 'error' | 'downloading' | 'installing';

/** Download and install progress; `percent` is null while the size is unknown. */
export interface UpdateProgress {
  phase: 'downloading' | 'installing';
  downloadedBytes: number;
  totalBytes: number | null;
  percent: number | null;
}

/** An update the updater found; `version` is what the sidebar shows. */
export interface UpdateInfo {
  version: string;
  [field: string]: unknown;
}

/** The part of `vocal_rack_status` the update logic reads. */
export interface RackStatusSummary {
  bundledPluginPresent?: boolean;
  updateRequired?: boolean;
  allInstalled?: boolean;
  [field: string]: unknown;
}

export interface UpdateState {
  update: UpdateInfo | null;
  status: UpdateStatus;
  progress: UpdateProgress | null;
  error: string;
  rackStatus: RackStatusSummary | null;
  rackStatusLoaded: boolean;
}

export function initialUpdateFields(): UpdateState {
  return { update: null, status: 'idle', progress: null, error: '', rackStatus: null, rackStatusLoaded: false };
}

export const useUpdateStore = create<UpdateState>()(() => initialUpdateFields());

export function updateStatePayload(state: UpdateState = useUpdateStore.getState()) {
  return {
    update: state.update,
    status: state.status === 'idle' ? 'checking' : state.status,
    progress: state.progress,
    error: state.error,
  };
}
