// The views of the foundation: the appearance pickers and the plain playlist.

import { registerView, registerWindowView } from '../frame/registry';
import { PlaylistSummaryView } from './PlaylistSummaryView';
import { SkinPicker } from './SkinPicker';
import { ThemePicker } from './ThemePicker';

registerWindowView('theme', ThemePicker);
registerWindowView('skin-picker', SkinPicker);
registerView('works', PlaylistSummaryView);
