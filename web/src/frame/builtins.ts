// The frame's own registrations: the main window's event listeners, its
// start-up loads and its sign-out resets. Features add theirs beside these.

import { listenEvent, EVENTS, payloadField } from '../bridge/events';
import { listCloudCategories } from '../cloud/client';
import { signOut } from '../session/session';
import { useAppStore } from '../stores/appStore';
import { useAuthStore } from '../stores/authStore';
import { useCreditStore } from '../stores/creditStore';
import { applySkin, applyTheme } from '../theme/apply';
import type { RuntimeDownloadStatus } from '../types';
import { showNotice, useFrameStore } from './frameStore';
import {
  registerMainListener,
  registerSettingsMenuHook,
  registerSignedInEffect,
  registerSignedOutReset,
  type Stop,
} from './registry';
import { automaticUpdateCheck, broadcastUpdateState, menuOpenedUpdateCheck } from './update';

const NOTIFICATION_REASONS = ['message-notification', 'message-notification-sound'];

/** Runtime flags: the local runtime is ready, its assets are present. Failures count as neither. */
export async function refreshRuntimeFlags(): Promise<void> {
  const app = useAppStore.getState();
  const [status, assets] = await Promise.all([
    app.getRuntimeDownloadStatus(false).catch(() => null),
    app.runtimeAssetsPresent().catch(() => false),
  ]);
  useFrameStore.setState({ localRuntimeReady: status?.localReady === true, runtimeAssetsPresent: assets === true });
}

export async function refreshCacheInfo(): Promise<void> {
  const cacheInfo = await useAppStore
    .getState()
    .getCacheInfo()
    .catch(() => null);
  useFrameStore.setState({ cacheInfo });
}

function resetRuntimeAndCache(): void {
  useFrameStore.setState({ localRuntimeReady: false, runtimeAssetsPresent: false, cacheInfo: null });
}

const listen = (event: string, handler: (payload: unknown) => void) => () => listenEvent(event, handler);

registerMainListener('karaoke-closed', listen(EVENTS.karaokeClosed, () => useAppStore.setState({ karaokeOpen: false, lyrics: [] })));

registerMainListener(
  'theme-changed',
  listen(EVENTS.themeChanged, (payload) => {
    const themeId = applyTheme(payloadField(payload, 'themeId'));
    const config = useAppStore.getState().config;
    if (config) useAppStore.setState({ config: { ...config, theme_id: themeId } });
  }),
);

registerMainListener(
  'skin-changed',
  listen(EVENTS.skinChanged, (payload) => {
    applySkin();
    const config = useAppStore.getState().config;
    if (config) useAppStore.setState({ config: { ...config, ui_skin: payloadField(payload, 'skinId') } });
  }),
);

registerMainListener(
  'settings-changed',
  listen(EVENTS.settingsChanged, (payload) => {
    // the two notification switches belong to the notifications feature
    if (NOTIFICATION_REASONS.includes(payloadField(payload, 'reason'))) return;
    void useAppStore.getState().init();
    void refreshCacheInfo();
    void refreshRuntimeFlags();
  }),
);

registerMainListener(
  'runtime-status',
  listen(EVENTS.runtimeStatus, (payload) => {
    const status = payload as Partial<RuntimeDownloadStatus> | null;
    useFrameStore.setState({ localRuntimeReady: status?.localReady === true });
  }),
);

registerMainListener(
  'credit-changed',
  listen(EVENTS.creditChanged, () => {
    const token = useAuthStore.getState().accessToken;
    if (token) void useCreditStore.getState().refresh(token);
  }),
);

registerMainListener(
  'profile-updated',
  listen(EVENTS.authProfileUpdated, () => {
    useAuthStore
      .getState()
      .refreshProfile()
      .catch(() => undefined);
  }),
);

registerMainListener(
  'app-notice',
  listen(EVENTS.appNotice, (payload) => showNotice(payloadField(payload, 'message'))),
);

registerMainListener(
  'search-request',
  listen(EVENTS.searchRequest, (payload) => {
    const keyword = payloadField(payload, 'keyword').trim();
    if (!keyword) return;
    const app = useAppStore.getState();
    app.setSearchQuery(keyword);
    void app.runGlobalSearch(useAuthStore.getState().accessToken, keyword, 1);
  }),
);

registerMainListener(
  'auth-action',
  listen(EVENTS.authAction, (payload) => {
    const action = payloadField(payload, 'action');
    if (action === 'logout' || action === 'switch-account') void signOut(action);
  }),
);

registerMainListener('update-state', () => broadcastUpdateState());

// ---- start-up loads, run again whenever the signed-in state or the token changes ----

registerSignedInEffect('app-init', ({ signedIn }) => {
  if (signedIn) void useAppStore.getState().init();
});

registerSignedInEffect('credits-and-profile', ({ token }) => {
  if (!token) return;
  void (async () => {
    await useCreditStore.getState().refresh(token);
    await useAuthStore
      .getState()
      .refreshProfile()
      .catch(() => undefined);
  })();
});

registerSignedInEffect('runtime-and-cache', ({ signedIn }) => {
  if (!signedIn) {
    resetRuntimeAndCache();
    return;
  }
  void refreshRuntimeFlags();
  void refreshCacheInfo();
});

registerSignedInEffect('categories', ({ token }): Stop | void => {
  const frame = useFrameStore.getState();
  if (!token) {
    frame.setCategories([]);
    return;
  }
  let current = true;
  listCloudCategories(token)
    .then((reply) => {
      if (current) useFrameStore.getState().setCategories(Array.isArray(reply?.items) ? reply.items : []);
    })
    .catch(() => {
      if (current) useFrameStore.getState().setCategories([]);
    });
  return () => {
    current = false;
  };
});

registerSignedInEffect('automatic-update-check', ({ signedIn }) => {
  if (signedIn) void automaticUpdateCheck();
});

registerSettingsMenuHook('update-check', menuOpenedUpdateCheck);

// ---- sign-out ----

registerSignedOutReset('credits', () =>
  useCreditStore.setState({ account: null, logs: [], loading: false, redeeming: false, error: '' }),
);

registerSignedOutReset('global-search', () => useAppStore.getState().clearGlobalSearch());
