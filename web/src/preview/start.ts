// Browser preview mode: without the shell the bridge answers commands from the
// in-page mock backend and the cloud client answers from the cloud mock. The
// page's entry loads this module only in a browser, so the program the shell
// runs never carries either mock.

import { setPreviewBackend } from '../bridge/bridge';
import * as cloudMock from '../cloud/cloudMock';
import { setPreviewCloud } from '../cloud/previewCloud';
import { answerMockCommand } from './mockBackend';
import { gatedBackend, gatedModule, installPreviewTestHooks } from './testHooks';

declare const __PREVIEW_TEST_HOOKS__: boolean;

/** Hands the mocks to the bridge and the cloud client; the preview test build puts them behind its test hooks. */
export function startPreview(): void {
  if (__PREVIEW_TEST_HOOKS__) {
    installPreviewTestHooks();
    setPreviewBackend(gatedBackend(answerMockCommand));
    setPreviewCloud(gatedModule(cloudMock));
    return;
  }
  setPreviewBackend(answerMockCommand);
  setPreviewCloud(cloudMock);
}
