// The software update in the main window's frame: the page's updater bridge
// behind the main window's checks, and the update window's view.

import { registerWindowView } from '../frame/registry';
import { setUpdaterBridge } from '../frame/update';
import { checkForUpdate } from './updater';
import { UpdateWindow } from './UpdateWindow';

setUpdaterBridge({ check: checkForUpdate });

registerWindowView('update', UpdateWindow);
