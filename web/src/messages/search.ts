// A song search asked for from the notification centre: the main window's
// global search for the keyword.

import { currentAccessToken } from '../session/session';
import { useAppStore } from '../stores/appStore';

export function startGlobalSearch(keyword: string): void {
  const text = keyword.trim();
  if (!text) return;
  const app = useAppStore.getState();
  app.setSearchQuery(text);
  void app.runGlobalSearch(currentAccessToken(), text, 1);
}
