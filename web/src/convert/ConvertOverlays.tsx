// What the main window shows of the conversion road above its frame: the
// floating progress card of the running conversion, the pending-import banner
// and, in browser preview mode, the convert dialog as an in-page dialog.

import { AlertCircle, CheckCircle2, Loader2, X } from 'lucide-react';
import { useRef } from 'react';
import { isDesktop } from '../bridge/bridge';
import { useFrameStore } from '../frame/frameStore';
import { useAppStore } from '../stores/appStore';
import { ConvertDialog } from './ConvertDialog';
import { currentConvertJob, installedFingerprints, useConvertStore } from './convertStore';
import {
  cancelConversion,
  closeDetail,
  convert,
  ignorePendingImport,
  loadVoiceModels,
  openDetailFromCard,
  prepareQuote,
  retryPendingImport,
} from './flow';
import { isConversionOnline } from '../cloud/client';
import { cardActive, cardStatusText, shownProgress, trackLabel } from './rules';

/** The floating card that follows the running conversion while the dialog is closed. */
export function FloatingConvertProgress() {
  const track = useConvertStore((state) => state.selectedCloudTrack);
  const runtime = useConvertStore((state) => state.convertRuntime);
  const cloudJob = useConvertStore((state) => state.cloudJob);
  const dismissed = useConvertStore((state) => state.dismissedJobId);
  const rvcJob = useAppStore((state) => state.rvcJob);
  const elevated = useAppStore((state) => !!state.cloudPreview.track);
  const job = currentConvertJob({ convertRuntime: runtime, cloudJob }, rvcJob);
  if (!track || !job || job.jobId === dismissed) return null;

  const active = cardActive(job);
  const progress = shownProgress(job.progress);
  const classes = ['cloud-rvc-floating-progress', active ? 'active' : job.status, elevated ? 'with-preview' : '']
    .filter(Boolean)
    .join(' ');
  const icon = active ? (
    <Loader2 size={18} className="is-spinning" aria-hidden="true" />
  ) : job.status === 'failed' ? (
    <AlertCircle size={18} aria-hidden="true" />
  ) : (
    <CheckCircle2 size={18} aria-hidden="true" />
  );
  return (
    <div className={classes} role="group" aria-label="音色转换进度">
      <button type="button" className="floating-progress-main" onClick={() => void openDetailFromCard()}>
        <span className="floating-progress-icon">{icon}</span>
        <span className="floating-progress-text">
          <strong className="floating-progress-title">{trackLabel(track)}</strong>
          <span className="floating-progress-status">{`${cardStatusText(job)} ${progress}%`}</span>
        </span>
      </button>
      <div className="floating-progress-track" role="progressbar" aria-valuemin={0} aria-valuemax={100} aria-valuenow={progress}>
        <div className="floating-progress-fill" style={{ width: `${progress}%` }} />
      </div>
      {!active ? (
        <button
          type="button"
          className="floating-progress-dismiss"
          title="关闭"
          aria-label="关闭"
          onClick={() => useConvertStore.setState({ dismissedJobId: job.jobId })}
        >
          <X size={14} aria-hidden="true" />
        </button>
      ) : null}
    </div>
  );
}

/** The newest pending import of the signed-in account, with its retry and "忽略". */
export function PendingImportBanner() {
  const records = useConvertStore((state) => state.pendingImports);
  // hidden while a conversion (or a retry) runs: its own record may be in the ledger meanwhile
  const busy = useConvertStore((state) => state.cloudBusy || state.locked);
  const loading = useAppStore((state) => state.rvcLoading);
  // "忽略" removes the record: one press is all it takes, a second one finds nothing to remove
  const handled = useRef('');
  const record = records[0];
  if (!record || busy || loading) return null;
  const error = record.lastError ? `（${Array.from(record.lastError).slice(0, 48).join('')}）` : '';
  return (
    <div className="pending-import-banner" role="status">
      <span className="pending-import-text">
        {record.trackTitle || '转换结果'}：本地下载入库未完成{error}
      </span>
      <span className="pending-import-actions">
        <button type="button" className="settings-btn is-primary" onClick={() => void retryPendingImport(record)}>
          重新下载入库
        </button>
        <button
          type="button"
          className="settings-btn ghost"
          onClick={() => {
            if (handled.current === record.generationId) return;
            handled.current = record.generationId;
            ignorePendingImport(record);
          }}
        >
          忽略
        </button>
      </span>
    </div>
  );
}

/** Browser preview mode: the convert dialog inside the main window, bound to the flow itself. */
export function InPageConvertDialog() {
  const state = useConvertStore();
  const rvcJob = useAppStore((s) => s.rvcJob);
  const rvcLoading = useAppStore((s) => s.rvcLoading);
  const appError = useAppStore((s) => s.error);
  const localRuntimeReady = useFrameStore((s) => s.localRuntimeReady);
  if (isDesktop() || !state.detailOpen || !state.selectedCloudTrack) return null;
  const job = state.convertRuntime === 'local' ? rvcJob : state.cloudJob;
  return (
    <ConvertDialog
      open
      track={state.selectedCloudTrack}
      voiceModels={state.voiceModels}
      localRuntimeReady={localRuntimeReady}
      installedFingerprints={installedFingerprints(state.installedModels)}
      job={job}
      error={state.voiceModelsError || appError}
      loading={rvcLoading || state.cloudBusy || state.voiceModelsLoading}
      quote={state.quote}
      quoteLoading={state.quoteLoading}
      quoteError={state.quoteError}
      rvcPlatformOnline={isConversionOnline(state.health)}
      rvcPlatformChecking={state.platformChecking}
      rvcPlatformMessage={state.platformMessage}
      onClose={closeDetail}
      onRefreshModels={() => void loadVoiceModels({ silent: false })}
      onCancel={() => void cancelConversion()}
      onPrepareQuote={(track, modelId) => void prepareQuote(track, modelId)}
      onConvert={(track, settings) => convert(track, settings)}
    />
  );
}
