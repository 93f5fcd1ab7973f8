// A stand-in interface for the shell's own tests: it records every event it hears so that a
// test driving the page through WebDriver can look at them.
(() => {
  const bridge = window.__MORAVEL__;
  window.__heard = [];
  if (!bridge) return;
  for (const name of ['fixture://ping', 'system-toast://activated', 'startup-progress']) {
    bridge.listen(name, (payload, event) => window.__heard.push({ event, payload }));
  }
})();
