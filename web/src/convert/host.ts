// What the conversion road needs of the main window around it: notices, the
// highlighted new song, the view switch, the session and the runtime flags.
// The main window installs its own; tests install theirs.

import { useAuthStore } from '../stores/authStore';
import { useAppStore } from '../stores/appStore';

export interface ConvertHost {
  notify(text: string): void;
  highlightSong(songId: string): void;
  showWorks(): void;
  /** The current session's token ("" when signed out); read at every call. */
  accessToken(): string;
  /** The signed-in account's id as text ("" when signed out). */
  userId(): string;
  localRuntimeReady(): boolean;
  /** Reads the runtime status and whether its assets are present; answers whether it is ready. */
  refreshRuntimeFlags(): Promise<boolean>;
  /** Stores a runtime status's readiness (from "runtime://status"). */
  setLocalRuntimeReady(ready: boolean): void;
  refreshCredits(token: string): Promise<void>;
}

let runtimeReady = false;

function defaultHost(): ConvertHost {
  return {
    notify: (text) => console.info(text),
    highlightSong: () => undefined,
    showWorks: () => useAppStore.getState().setActiveNav('works'),
    accessToken: () => useAuthStore.getState().accessToken,
    userId: () => {
      const id = useAuthStore.getState().user?.id;
      return id === undefined || id === null ? '' : String(id);
    },
    localRuntimeReady: () => runtimeReady,
    refreshRuntimeFlags: async () => {
      const app = useAppStore.getState();
      const [status] = await Promise.all([
        app.getRuntimeDownloadStatus(false).catch(() => null),
        app.runtimeAssetsPresent().catch(() => false),
      ]);
      runtimeReady = status?.localReady === true;
      return runtimeReady;
    },
    setLocalRuntimeReady: (ready) => {
      runtimeReady = ready;
    },
    refreshCredits: async () => undefined,
  };
}

let host: ConvertHost = defaultHost();

export function convertHost(): ConvertHost {
  return host;
}

/** Replaces parts of the host; answers the previous one. */
export function setConvertHost(change: Partial<ConvertHost>): ConvertHost {
  const previous = host;
  host = { ...host, ...change };
  return previous;
}

export function resetConvertHost(): void {
  runtimeReady = false;
  host = defaultHost();
}
