// In browser preview no window can be opened: the stage is drawn inside the
// main window while the app store says it is open.

import { isDesktop } from '../bridge/bridge';
import { useAppStore } from '../stores/appStore';
import { KaraokeStage } from './KaraokeStage';

export function KaraokeOverlay() {
  const open = useAppStore((state) => state.karaokeOpen);
  if (!open || isDesktop()) return null;
  return (
    <div className="karaoke-overlay" role="dialog" aria-modal="true" aria-label="Moravel · 演唱">
      <KaraokeStage />
    </div>
  );
}
