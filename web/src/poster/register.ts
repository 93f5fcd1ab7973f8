// The poster maker's place in the interface: the "歌单制作" view and its two windows.

import { registerView, registerWindowView } from '../frame/registry';
import { PlaylistMakerPage } from './PlaylistMakerPage';
import { PosterHistoryWindow } from './PosterHistoryWindow';
import { PosterPreviewWindow } from './PosterPreviewWindow';

registerView('playlistMaker', PlaylistMakerPage);
registerWindowView('playlist-history', PosterHistoryWindow);
registerWindowView('playlist-preview', PosterPreviewWindow);
