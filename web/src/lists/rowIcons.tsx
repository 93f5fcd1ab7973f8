// The icons on every row of the song tables: lucide's Mic and Trash2 on its 24-unit grid with
// 2-unit round strokes, each drawn as a single path (the rectangle of the microphone as its
// outline) and made once. A row mounts them as plain elements, without running the icon
// component, and the browser lays out and paints one shape per icon instead of three and five.

import type { SVGProps } from 'react';

const STROKE_ICON: SVGProps<SVGSVGElement> = {
  xmlns: 'http://www.w3.org/2000/svg',
  width: 15,
  height: 15,
  viewBox: '0 0 24 24',
  fill: 'none',
  stroke: 'currentColor',
  strokeWidth: 2,
  strokeLinecap: 'round',
  strokeLinejoin: 'round',
  'aria-hidden': true,
};

export const MIC_ICON = (
  <svg {...STROKE_ICON} className="lucide lucide-mic">
    <path d="M12 19v3M19 10v2a7 7 0 0 1-14 0v-2M9 5a3 3 0 0 1 6 0v7a3 3 0 0 1-6 0z" />
  </svg>
);

export const TRASH_ICON = (
  <svg {...STROKE_ICON} className="lucide lucide-trash lucide-trash-2">
    <path d="M10 11v6M14 11v6M19 6v14a2 2 0 0 1-2 2H7a2 2 0 0 1-2-2V6M3 6h18M8 6V4a2 2 0 0 1 2-2h4a2 2 0 0 1 2 2v2" />
  </svg>
);
