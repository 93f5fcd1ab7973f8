// The conversion road in the main window's frame: its overlays (the floating
// progress card, the pending-import banner, the in-page dialog of browser
// preview), the conversion window's view, the requests that window sends, the
// signed-in loads and the reset on every sign-out. The song tables' "点歌"
// and their progress row reach the flow through the conversion link.

import { listenEvent, EVENTS } from '../bridge/events';
import { refreshRuntimeFlags } from '../frame/builtins';
import { showNotice, useFrameStore } from '../frame/frameStore';
import { selectView } from '../frame/navigation';
import {
  registerMainListener,
  registerOverlay,
  registerSignedInEffect,
  registerSignedOutReset,
  registerWindowView,
} from '../frame/registry';
import { useConversionLink } from '../lists/conversionLink';
import type { ConversionStatus } from '../lists/formats';
import { currentAccessToken } from '../session/session';
import { useAppStore } from '../stores/appStore';
import { useAuthStore } from '../stores/authStore';
import { useCreditStore } from '../stores/creditStore';
import type { RuntimeDownloadStatus } from '../types';
import { FloatingConvertProgress, InPageConvertDialog, PendingImportBanner } from './ConvertOverlays';
import { currentConvertJob, useConvertStore } from './convertStore';
import { ConvertWindow } from './ConvertWindow';
import {
  applyRuntimeStatus,
  handleConvertRequest,
  installConversionFlow,
  loadPendingImports,
  loadVoiceModels,
  openConversion,
  pushConvertStateToWindow,
  resetConversion,
} from './flow';
import { setConvertHost } from './host';

setConvertHost({
  notify: showNotice,
  highlightSong: (songId) => useFrameStore.getState().highlightSong(songId),
  showWorks: () => selectView('works'),
  accessToken: currentAccessToken,
  userId: () => {
    const id = useAuthStore.getState().user?.id;
    return id === undefined || id === null ? '' : String(id);
  },
  localRuntimeReady: () => useFrameStore.getState().localRuntimeReady,
  refreshRuntimeFlags: async () => {
    await refreshRuntimeFlags();
    return useFrameStore.getState().localRuntimeReady;
  },
  setLocalRuntimeReady: (ready) => useFrameStore.setState({ localRuntimeReady: ready }),
  refreshCredits: (token) => useCreditStore.getState().refresh(token),
});

registerOverlay('convert-progress', FloatingConvertProgress, 60);
registerOverlay('pending-import', PendingImportBanner, 61);
registerOverlay('convert-dialog', InPageConvertDialog, 90);
registerWindowView('convert', ConvertWindow);

registerMainListener('convert-request', () => listenEvent(EVENTS.convertRequest, handleConvertRequest));
// A runtime status from the runtime download window: assets read again, installed voice models listed when ready.
registerMainListener('convert-runtime-status', () =>
  listenEvent(EVENTS.runtimeStatus, (payload) => {
    void applyRuntimeStatus(payload as Partial<RuntimeDownloadStatus> | null);
    void useAppStore
      .getState()
      .runtimeAssetsPresent()
      .catch(() => false)
      .then((present) => useFrameStore.setState({ runtimeAssetsPresent: present === true }));
  }),
);

/** The progress of the selected track, for its row in the song tables. */
function linkProgress(): void {
  const track = useConvertStore.getState().selectedCloudTrack;
  const job = currentConvertJob();
  const progress =
    track && job ? { trackId: track.id, status: job.status as ConversionStatus, progress: job.progress } : null;
  const current = useConversionLink.getState().progress;
  if (JSON.stringify(current) !== JSON.stringify(progress)) useConversionLink.setState({ progress });
}

registerSignedInEffect('conversion', ({ signedIn, token }) => {
  if (!signedIn || !token) return;
  const stopFlow = installConversionFlow();
  useConversionLink.setState({ request: (track) => void openConversion(track) });
  const stops = [
    useConvertStore.subscribe(linkProgress),
    useAppStore.subscribe(linkProgress),
    // the conversion window offers the local devices once the runtime is ready
    useFrameStore.subscribe((state, previous) => {
      if (state.localRuntimeReady !== previous.localRuntimeReady) void pushConvertStateToWindow();
    }),
  ];
  loadPendingImports();
  // the cloud voice models, silently, once per sign-in
  if (!useConvertStore.getState().voiceModelsLoaded) void loadVoiceModels({ silent: true });
  return () => {
    stops.forEach((stop) => stop());
    stopFlow();
  };
});

// Any sign-out or account switch: the road stops and nothing of one account lands in another's playlist.
registerSignedOutReset('conversion', () => {
  resetConversion();
  useConversionLink.setState({ progress: null });
});
