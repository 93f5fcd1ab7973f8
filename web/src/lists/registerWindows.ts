// Registers the lists' sub-window views with the frame.

import { registerWindowView } from '../frame/registry';
import { DeleteConfirmWindow } from './DeleteConfirm';

registerWindowView('delete-confirm', DeleteConfirmWindow);
