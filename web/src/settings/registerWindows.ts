// Registers the settings, local runtime and rack windows' views with the frame,
// and the onboarding tour overlay of the main window.

import { registerWindowView } from '../frame/registry';
import type { SubWindowLabel } from '../bridge/windows';
import '../tour/registerTour';
import { SETTINGS_WINDOW_VIEWS } from './windowViews';

for (const [label, view] of Object.entries(SETTINGS_WINDOW_VIEWS)) {
  if (view) registerWindowView(label as SubWindowLabel, view);
}
