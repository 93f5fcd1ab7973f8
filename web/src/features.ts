// Every feature of the interface registers its views, overlays, sub-window
// views, listeners and effects from its own module; this file loads them, the
// frame's own first. Add one import line per feature.

import './frame/builtins';
import './views/builtinWindows';
import './account/registerAccount';
import './settings/registerWindows';
import './stage/registerStage';
import './lists/register';
import './messages/register';
import './update/register';
import './poster/register';
import './convert/register';
