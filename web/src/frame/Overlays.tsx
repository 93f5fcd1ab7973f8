// The registered overlays, drawn above the signed-in frame in their order.

import { registeredOverlays } from './registry';

export function Overlays() {
  return (
    <>
      {registeredOverlays().map(({ id, component: Overlay }) => (
        <Overlay key={id} />
      ))}
    </>
  );
}
