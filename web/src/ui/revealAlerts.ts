// An error a window shows must be seen. Every error line of the interface is an element with
// role="alert"; when one appears, or its text changes, it is scrolled into view inside the
// containers that scroll it (a dialog's body, a view), by the least distance: a line already in
// view stays where it is. One observer per page does this for every view and dialog, so a new
// error line needs nothing but its role.

const ALERT = '[role="alert"]';

/** The alert that holds `node`, and with `inside` the alerts inside it too. */
function collect(node: Node | null, into: Set<Element>, inside: boolean): void {
  const element = node instanceof Element ? node : (node?.parentElement ?? null);
  if (!element) return;
  const enclosing = element.closest(ALERT);
  if (enclosing) into.add(enclosing);
  if (inside && node instanceof Element) for (const inner of node.querySelectorAll(ALERT)) into.add(inner);
}

/** The alerts that the mutations showed or changed. */
export function alertsTouched(records: readonly MutationRecord[]): Set<Element> {
  const touched = new Set<Element>();
  for (const record of records) {
    // Only what changed counts: an alert that merely sits beside a change (a panel opened in
    // the same dialog body) keeps its place, and so does the user's scrolling.
    collect(record.target, touched, false);
    if (record.type === 'childList') for (const added of record.addedNodes) collect(added, touched, true);
  }
  return touched;
}

function reveal(alert: Element): void {
  if (!alert.isConnected || !alert.textContent?.trim()) return;
  // (a page without layout, as in the unit tests, has no scrolling)
  alert.scrollIntoView?.({ block: 'nearest', inline: 'nearest' });
}

/** Watches `root` (the page) for error lines; answers the function that stops watching. */
export function installAlertReveal(root: Node = document.body): () => void {
  const observer = new MutationObserver((records) => {
    for (const alert of alertsTouched(records)) reveal(alert);
  });
  observer.observe(root, { subtree: true, childList: true, characterData: true, attributes: true, attributeFilter: ['role'] });
  return () => observer.disconnect();
}
