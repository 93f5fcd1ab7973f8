// A shell event listened to for the life of a component.

import { useEffect, useRef } from 'react';
import { listenEvent } from '../bridge/events';

/** Listens to a shell event for the life of a component; a late registration is undone at once. */
export function useShellEvent(event: string, handler: (payload: unknown) => void): void {
  const handlerRef = useRef(handler);
  handlerRef.current = handler;
  useEffect(() => {
    let stopped = false;
    let unlisten: (() => void) | null = null;
    void listenEvent(event, (payload) => handlerRef.current(payload)).then((stop) => {
      if (stopped) stop();
      else unlisten = stop;
    });
    return () => {
      stopped = true;
      unlisten?.();
    };
  }, [event]);
}
