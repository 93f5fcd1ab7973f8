// The onboarding tour in the main window: an overlay above the frame, opened
// 300 ms after a sign-in while this version's tour has not been seen, and from
// the menu entry "新手引导" (which sets the frame's `tourOpen`).

import { createElement } from 'react';
import { APP_VERSION } from '../config';
import { useFrameStore } from '../frame/frameStore';
import { selectView, NAV_ITEMS } from '../frame/navigation';
import { registerOverlay, registerSignedInEffect, registerSignedOutReset } from '../frame/registry';
import type { NavView } from '../stores/appStore';
import { OnboardingTour } from './OnboardingTour';
import { markTourSeen, tourNotSeen } from './tourRules';

export const TOUR_OPEN_DELAY_MS = 300;

const isNavView = (id: string): id is NavView => NAV_ITEMS.some((item) => item.id === id);

/** Closing in any way (skip, finish, Escape) records this version as seen. */
function closeTour(): void {
  markTourSeen(APP_VERSION);
  useFrameStore.getState().setTourOpen(false);
}

function navigate(id: string): void {
  if (isNavView(id)) selectView(id);
}

function TourOverlay() {
  const open = useFrameStore((state) => state.tourOpen);
  return createElement(OnboardingTour, { open, onClose: closeTour, onNavigate: navigate });
}

// Above every other overlay: the tour's masks cover the whole window.
registerOverlay('onboarding-tour', TourOverlay, 1000);

registerSignedInEffect('onboarding-tour', ({ signedIn }) => {
  if (!signedIn || !tourNotSeen(APP_VERSION)) return;
  const timer = setTimeout(() => useFrameStore.getState().setTourOpen(true), TOUR_OPEN_DELAY_MS);
  return () => clearTimeout(timer);
});

registerSignedOutReset('onboarding-tour', () => useFrameStore.getState().setTourOpen(false));
