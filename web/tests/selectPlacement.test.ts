import { describe, expect, it } from 'vitest';
import { nextEnabledIndex, placeSelectPanel, type Box, type ViewportBox } from '../src/ui/selectPlacement';

const viewport: ViewportBox = { width: 1000, height: 600, offsetLeft: 0, offsetTop: 0, layoutHeight: 600 };
const trigger = (top: number, left = 100, width = 160, height = 36): Box => ({ top, bottom: top + height, left, width });

describe('select panel placement', () => {
  it.each([
    // name, trigger, size, expected
    ['room below: opens below, capped at 240', trigger(40), 'default', { placement: 'bottom', top: 80, maxHeight: 240, minWidth: 160, left: 100 }],
    ['near the bottom: opens above', trigger(500), 'default', { placement: 'top', bottom: 104, maxHeight: 240, minWidth: 160, left: 100 }],
    ['equal room opens below', trigger(282), 'default', { placement: 'bottom', top: 322 }],
    ['room on both sides: the 240 cap holds', trigger(200), 'default', { placement: 'bottom', maxHeight: 240 }],
    ['compact is at least 128 wide', trigger(40, 100, 90), 'compact', { minWidth: 128 }],
    ['kept 8 inside the right edge', trigger(40, 900, 160), 'default', { left: 832 }],
    ['kept 8 inside the left edge', trigger(40, -50, 160), 'default', { left: 8 }],
  ] as const)('%s', (_name, box, size, expected) => {
    expect(placeSelectPanel(box, viewport, size)).toMatchObject(expected);
  });

  it('uses 42% of a short viewport as the height limit, cut to a whole number', () => {
    const short = { ...viewport, height: 301, layoutHeight: 301 };
    const placed = placeSelectPanel(trigger(10), short, 'default');
    expect(placed.maxHeight).toBe(126); // floor(0.42 * 301)
  });

  it('never promises more height than there is room', () => {
    const placed = placeSelectPanel(trigger(450), { ...viewport, height: 520, layoutHeight: 520 }, 'default');
    // above: 450 - 8 - 4 = 438 of room, limit 218 (42% of 520)
    expect(placed).toMatchObject({ placement: 'top', maxHeight: 218 });
    const tight = placeSelectPanel(trigger(30, 100, 160, 36), { ...viewport, height: 140, layoutHeight: 140 }, 'default');
    // below: 140 - 8 - 66 - 4 = 62; above: 30 - 12 = 18
    expect(tight).toMatchObject({ placement: 'bottom', maxHeight: 58 });
  });

  it('measures the visual viewport with its offsets', () => {
    const zoomed = { width: 500, height: 300, offsetLeft: 200, offsetTop: 100, layoutHeight: 600 };
    const placed = placeSelectPanel({ top: 150, bottom: 180, left: 650, width: 100 }, zoomed, 'default');
    expect(placed).toMatchObject({ placement: 'bottom', top: 184, left: 592 });
  });
});

describe('highlight moves', () => {
  it.each([
    ['down skips disabled', [false, true, false], 0, 1, 2],
    ['down wraps to the first', [false, false, false], 2, 1, 0],
    ['up wraps to the last', [false, false, false], 0, -1, 2],
    ['up skips disabled while wrapping', [false, false, true], 0, -1, 1],
    ['all disabled: nowhere', [true, true], 0, 1, -1],
    ['no options: nowhere', [], -1, 1, -1],
  ] as const)('%s', (_name, disabled, from, step, expected) => {
    expect(nextEnabledIndex(disabled, from, step)).toBe(expected);
  });
});
