// The views of the foundation: the appearance pickers.

import { registerWindowView } from '../frame/registry';
import { SkinPicker } from './SkinPicker';
import { ThemePicker } from './ThemePicker';

registerWindowView('theme', ThemePicker);
registerWindowView('skin-picker', SkinPicker);
