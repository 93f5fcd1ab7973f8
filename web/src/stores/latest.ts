// "Latest only": the answer of a superseded request never replaces a newer
// one. Each list (my playlist, the cloud list, the search, the preview, a
// poll, a quote) keeps one sequence; a request takes a ticket when it starts
// and, after every await, asks whether its ticket is still the newest before
// it writes anything or sends the next command.

import { useEffect, useRef } from 'react';

/** Answers whether the request that holds it is still the newest of its list. */
export type StillCurrent = () => boolean;

export interface LatestOnly {
  /** Starts a request: every earlier ticket of this list goes stale. */
  begin(): StillCurrent;
  /** A ticket bound to the newest request so far, for work that follows it without superseding it. */
  watch(): StillCurrent;
  /** Makes every ticket handed out so far stale (the list was cleared or closed). */
  drop(): void;
}

export function latestOnly(): LatestOnly {
  let sequence = 0;
  const ticket = (mine: number): StillCurrent => () => mine === sequence;
  return {
    begin: () => ticket(++sequence),
    watch: () => ticket(sequence),
    drop: () => {
      sequence += 1;
    },
  };
}

/** One sequence for a component's own requests; everything it started goes stale when it unmounts. */
export function useLatestOnly(): LatestOnly {
  const ref = useRef<LatestOnly | null>(null);
  if (!ref.current) ref.current = latestOnly();
  useEffect(() => {
    const latest = ref.current!;
    return () => latest.drop();
  }, []);
  return ref.current;
}
