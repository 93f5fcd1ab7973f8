// Registers the notification centre and the update window with the frame.

import { registerWindowView } from '../frame/registry';
import { UpdateWindow } from '../update/UpdateWindow';
import { MessageWindow } from './MessageWindow';

registerWindowView('message', MessageWindow);
registerWindowView('update', UpdateWindow);
