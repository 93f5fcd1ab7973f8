// Where the song tables meet the conversion flow: the conversion flow sets
// `request` (what "点歌" does) and `progress` (the track being converted, shown
// on its row); the tables only read them.

import { create } from 'zustand';
import type { CloudTrack } from '../cloud/types';
import { useAppStore } from '../stores/appStore';
import type { ConvertProgress } from './convertProgress';

export interface ConversionLink {
  progress: ConvertProgress | null;
  request: ((track: CloudTrack) => void) | null;
}

export const useConversionLink = create<ConversionLink>(() => ({ progress: null, request: null }));

/** "点歌": the preview stops first, then the conversion flow takes the track. */
export async function requestConversion(track: CloudTrack): Promise<void> {
  await useAppStore.getState().stopCloudPreview();
  useConversionLink.getState().request?.(track);
}
