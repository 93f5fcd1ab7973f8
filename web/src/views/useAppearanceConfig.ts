// The pickers' start: read the configuration, apply its appearance, keep it in the store.

import { useEffect } from 'react';
import { invokeCommand } from '../bridge/bridge';
import { useAppStore } from '../stores/appStore';
import { applyAppearance } from '../theme/apply';
import type { AppConfig } from '../types';

/** On mount: `config_get`, then `onConfig`; a failure is logged as `logText` and handed to `onError`. */
export function useAppearanceConfig(onConfig: (config: AppConfig) => void, logText: string, onError: () => void): void {
  useEffect(() => {
    let alive = true;
    invokeCommand<AppConfig>('config_get')
      .then((fresh) => {
        if (!alive) return;
        applyAppearance(fresh);
        onConfig(fresh);
        useAppStore.setState({ config: fresh });
      })
      .catch((failure) => {
        console.error(logText, failure);
        if (alive) onError();
      });
    return () => {
      alive = false;
    };
    // once per mount: the window reads its configuration when it opens
  }, []);
}
