// Registers the karaoke stage with the frame: the karaoke and resing-confirm
// windows, and in browser preview mode the stage drawn inside the main window.

import { registerOverlay, registerWindowView } from '../frame/registry';
import { KaraokeOverlay } from './KaraokeOverlay';
import { KaraokeStage } from './KaraokeStage';
import { ResingConfirmWindow } from './ResingConfirmWindow';

registerWindowView('karaoke', KaraokeStage);
registerWindowView('resing-confirm', ResingConfirmWindow);
registerOverlay('karaoke-inline', KaraokeOverlay, 50);
