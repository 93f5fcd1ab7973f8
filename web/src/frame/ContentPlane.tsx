// The content plane: the active navigation view, or the global search results
// while a search is active. Views come from the view registry.
//
// My playlist is built ahead: once its songs are loaded and the page is idle it
// is mounted parked (kept out of rendering, its layout retained), and it stays
// mounted when another view is shown. Showing it is then a matter of unparking
// it rather than building the view and its rows inside the click.

import { startTransition, useEffect, useLayoutEffect, useRef, useState, type ReactNode } from 'react';
import { useAppStore } from '../stores/appStore';
import { viewFor, type ViewSlot } from './registry';

/** The view kept mounted while another one is shown. */
const KEPT_VIEW: ViewSlot = 'works';

/** Runs `run` once the page is idle (soon, without the idle callback API); returns its cancel. */
function whenIdle(run: () => void): () => void {
  if (typeof requestIdleCallback === 'function') {
    const handle = requestIdleCallback(run, { timeout: 2000 });
    return () => cancelIdleCallback(handle);
  }
  const timer = setTimeout(run, 300);
  return () => clearTimeout(timer);
}

/**
 * Whether the kept view is mounted: from the first time it is shown, or once its songs are
 * loaded and the page is idle. The idle build is a transition, so React yields to input while
 * it renders.
 */
function useKeptView(shown: boolean): boolean {
  const [built, setBuilt] = useState(shown);
  const hasSongs = useAppStore((state) => state.songs.length > 0);
  if (shown && !built) setBuilt(true);
  useEffect(() => {
    if (built || !hasSongs) return;
    return whenIdle(() => startTransition(() => setBuilt(true)));
  }, [built, hasSongs]);
  return built || shown;
}

/**
 * The kept view's frame. Parked, it takes no part in rendering, focus or the accessibility tree
 * (its layout is retained), and lies below the shown view. It opens at the top of its list, as a
 * newly built view would: a list scrolled before it was parked is taken back to the top when it
 * is shown again.
 */
function KeptFrame({ shown, children }: { shown: boolean; children: ReactNode }) {
  const frame = useRef<HTMLDivElement | null>(null);
  const scrolled = useRef<HTMLElement | null>(null);
  useEffect(() => {
    const element = frame.current;
    if (!element) return;
    // scroll events do not bubble: listen in the capture phase for the lists inside
    const onScroll = (event: Event) => {
      const target = event.target as HTMLElement;
      if (target.scrollTop > 0) scrolled.current = target;
      else if (scrolled.current === target) scrolled.current = null;
    };
    element.addEventListener('scroll', onScroll, { capture: true, passive: true });
    return () => element.removeEventListener('scroll', onScroll, { capture: true });
  }, []);
  // a parked view is laid out while the page is idle, after it is built or parked and after each
  // change to it (its list's rows once measured, a song added or removed meanwhile): showing it
  // then finds its layout done. A query for an element's box inside lays the parked part out.
  useEffect(() => {
    const element = frame.current;
    if (shown || !element) return;
    let cancel: (() => void) | null = null;
    const layOut = () => {
      cancel = null;
      element.firstElementChild?.getBoundingClientRect();
    };
    const observer = typeof MutationObserver === 'function' ? new MutationObserver(() => (cancel ??= whenIdle(layOut))) : null;
    observer?.observe(element, { subtree: true, childList: true, attributes: true, characterData: true });
    cancel = whenIdle(layOut);
    return () => {
      observer?.disconnect();
      cancel?.();
    };
  }, [shown]);
  useLayoutEffect(() => {
    if (!shown || !scrolled.current) return;
    scrolled.current.scrollTop = 0;
    scrolled.current = null;
  }, [shown]);
  return (
    <div ref={frame} className={shown ? 'kept-view' : 'kept-view is-parked'} aria-hidden={shown ? undefined : true}>
      {children}
    </div>
  );
}

export function ContentPlane() {
  const activeNav = useAppStore((state) => state.activeNav);
  const searchActive = useAppStore((state) => state.searchActive);
  const slot: ViewSlot = searchActive ? 'searchResults' : activeNav;
  const keptShown = slot === KEPT_VIEW;
  const Kept = useKeptView(keptShown) ? viewFor(KEPT_VIEW) : null;
  const View = viewFor(slot);
  return (
    <main className="content-plane">
      <div className="nav-content-shell" data-active-view={slot}>
        {keptShown && Kept ? null : View ? <View key={slot} /> : null}
        {Kept ? (
          <KeptFrame shown={keptShown}>
            <Kept />
          </KeptFrame>
        ) : null}
      </div>
    </main>
  );
}
