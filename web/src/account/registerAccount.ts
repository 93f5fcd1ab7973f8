// Registers the account, credit and about windows' views with the frame.

import { AboutWindow } from '../about/AboutDialog';
import { CreditWindow } from '../credits/CreditWindow';
import { listenForRedeems } from '../credits/redeemLock';
import { registerMainListener, registerWindowView } from '../frame/registry';
import { AccountWindow } from './AccountWindow';

registerWindowView('account', AccountWindow);
registerWindowView('credit', CreditWindow);
registerWindowView('about', AboutWindow);
registerMainListener('credit-redeeming', listenForRedeems);
