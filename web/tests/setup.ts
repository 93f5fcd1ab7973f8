// Every unit test runs in a page without the shell, as browser preview mode
// does: the bridge and the cloud client answer from the preview mocks unless a
// test installs a fake shell.

import { startPreview } from '../src/preview/start';

startPreview();
