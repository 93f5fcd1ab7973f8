// The cloud operations of browser preview mode, as the client calls them. The
// page's preview start-up hands over the in-page mock (cloudMock.ts) with
// `setPreviewCloud`; inside the shell the client never reads it, and the
// program the shell runs does not load the mock at all.

import type * as cloudMock from './cloudMock';

export type PreviewCloud = typeof cloudMock;

/** Until the mock is handed over, every operation fails with a clear message. */
const missing = new Proxy({} as PreviewCloud, {
  get: (_target, name) => () => Promise.reject(new Error(`浏览器预览模式尚未装入云端后端: ${String(name)}`)),
});

export let mock: PreviewCloud = missing;

export function setPreviewCloud(cloud: PreviewCloud | null): void {
  mock = cloud ?? missing;
}
