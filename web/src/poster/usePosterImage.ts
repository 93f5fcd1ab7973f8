// A poster's picture for the page: inside the shell a storage address is fetched natively
// (the web view neither trusts the storage's certificate nor admits it in its policy), in
// browser preview mode the browser loads it. Unlike a decorative image, a poster that
// cannot be had must say so: the hook tells "still loading" from "failed".

import { useCallback, useEffect, useState } from 'react';
import { remoteImageSource } from '../images/remoteImage';

export interface PosterImage {
  /** The displayable source; "" while it loads or after a failure. */
  src: string;
  /** The address could not be fetched, or its picture did not decode. */
  failed: boolean;
  /** For the image's error event: the fetched picture did not decode. */
  markFailed: () => void;
}

/** `attempt` fetches the same address again when it changes (a poster opened anew after a failure). */
export function usePosterImage(url: string, attempt = 0): PosterImage {
  const [state, setState] = useState({ url: '', attempt: 0, src: '', failed: false });
  useEffect(() => {
    if (!url) return;
    let current = true;
    remoteImageSource(url).then(
      (src) => current && setState({ url, attempt, src, failed: !src }),
      () => current && setState({ url, attempt, src: '', failed: true }),
    );
    return () => {
      current = false;
    };
  }, [url, attempt]);
  const markFailed = useCallback(
    () => setState((now) => (now.url === url && now.attempt === attempt ? { ...now, src: '', failed: true } : now)),
    [url, attempt],
  );
  // an answer for an earlier address or attempt is never shown for this one
  const mine = !!url && state.url === url && state.attempt === attempt;
  return { src: mine ? state.src : '', failed: mine && state.failed, markFailed };
}
