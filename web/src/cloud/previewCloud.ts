// The cloud operations of browser preview mode, as the client calls them: the
// in-page mock, behind the test gate in the preview test build.

import * as cloudMock from './cloudMock';
import { gatedModule } from '../preview/testHooks';

declare const __PREVIEW_TEST_HOOKS__: boolean;

export const mock: typeof cloudMock = __PREVIEW_TEST_HOOKS__ ? gatedModule(cloudMock) : cloudMock;
