// A React root on a fresh element of the document for every test of a file,
// unmounted and removed after it. Call `useReactRoot()` after the file's own
// hooks: the root is made after their set-up and unmounted before their
// clean-up (a fake shell, fake timers) runs.

import { act } from 'react';
import { createRoot, type Root } from 'react-dom/client';
import { afterEach, beforeEach } from 'vitest';

export let host: HTMLDivElement;
export let root: Root;

export function useReactRoot(): void {
  (globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;
  beforeEach(() => {
    host = document.createElement('div');
    document.body.appendChild(host);
    root = createRoot(host);
  });
  afterEach(() => {
    act(() => root.unmount());
    host.remove();
  });
}
