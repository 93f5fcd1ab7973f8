// A yes/no question of the page. In the desktop shell the page's confirm()
// becomes a dialog of the shell (a GTK message dialog over the window); in a
// browser it is the browser's own. Either way the page waits for the answer.

export function askYesNo(question: string): boolean {
  try {
    return window.confirm(question);
  } catch {
    // a page that may not ask counts as "no": nothing is deleted without a yes
    return false;
  }
}
