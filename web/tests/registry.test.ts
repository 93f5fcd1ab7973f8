// Every window label and every view slot of the main window has its view once
// the features have registered: a label or slot without one would open an
// empty window or an empty content plane.

import { describe, expect, it } from 'vitest';
import { WINDOW_TABLE, type SubWindowLabel } from '../src/bridge/windows';
import '../src/features';
import { NAV_ITEMS } from '../src/frame/navigation';
import { viewFor, windowViewFor, type ViewSlot } from '../src/frame/registry';

const labels = Object.keys(WINDOW_TABLE) as SubWindowLabel[];
const slots: ViewSlot[] = [...NAV_ITEMS.map((item) => item.id), 'searchResults'];

describe('registered views', () => {
  it.each(labels)('the window "%s" has its view', (label) => {
    expect(windowViewFor(label)).not.toBeNull();
  });

  it.each(slots)('the view slot "%s" has its view', (slot) => {
    expect(viewFor(slot)).not.toBeNull();
  });
});
