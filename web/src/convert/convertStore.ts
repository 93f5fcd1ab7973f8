// The conversion context the main window keeps in memory: the track being
// quoted or converted, the quote, the platform state, the voice models, the
// road that runs and its cloud job, and the pending imports of the signed-in
// account. The conversion flow (flow.ts) is the only writer.

import { create } from 'zustand';
import type { CloudTrack, CloudVoiceModel, ConversionHealth, GenerationQuote } from '../cloud/types';
import { useAppStore } from '../stores/appStore';
import type { VoiceModelEntry } from '../types';
import type { PendingImport } from './ledger';
import type { JobRecord } from './rules';

export type ConvertRuntime = 'local' | 'cloud' | null;

export interface ConvertFields {
  selectedCloudTrack: CloudTrack | null;
  /** The convert dialog is shown. */
  detailOpen: boolean;
  quote: GenerationQuote | null;
  quoteLoading: boolean;
  /** The dialog's error line: quote and conversion failures. */
  quoteError: string;
  health: ConversionHealth | null;
  platformChecking: boolean;
  platformMessage: string;
  voiceModels: CloudVoiceModel[];
  voiceModelsLoading: boolean;
  voiceModelsError: string;
  /** Cloud voice models were loaded for this sign-in. */
  voiceModelsLoaded: boolean;
  installedModels: VoiceModelEntry[];
  installedLoaded: boolean;
  convertRuntime: ConvertRuntime;
  cloudJob: JobRecord | null;
  cloudBusy: boolean;
  remoteGenerationId: string;
  /** Mirror of the conversion lock, for the views. */
  locked: boolean;
  localGenerationId: string;
  dismissedJobId: string;
  /** The signed-in account's pending imports, newest first. */
  pendingImports: PendingImport[];
}

export function initialConvertFields(): ConvertFields {
  return {
    selectedCloudTrack: null,
    detailOpen: false,
    quote: null,
    quoteLoading: false,
    quoteError: '',
    health: null,
    platformChecking: false,
    platformMessage: '',
    voiceModels: [],
    voiceModelsLoading: false,
    voiceModelsError: '',
    voiceModelsLoaded: false,
    installedModels: [],
    installedLoaded: false,
    convertRuntime: null,
    cloudJob: null,
    cloudBusy: false,
    remoteGenerationId: '',
    locked: false,
    localGenerationId: '',
    dismissedJobId: '',
    pendingImports: [],
  };
}

export const useConvertStore = create<ConvertFields>()(() => initialConvertFields());

/** The job the dialog and the progress card follow: the local job on the local road, else the cloud job. */
export function currentConvertJob(
  convert: Pick<ConvertFields, 'convertRuntime' | 'cloudJob'> = useConvertStore.getState(),
  rvcJob: JobRecord | null = useAppStore.getState().rvcJob,
): JobRecord | null {
  if (convert.convertRuntime === 'local') return rvcJob;
  if (convert.convertRuntime === 'cloud') return convert.cloudJob;
  return null;
}

export function installedFingerprints(models: readonly VoiceModelEntry[]): string[] {
  return models.map((model) => model.fingerprint).filter((fingerprint) => !!fingerprint);
}
