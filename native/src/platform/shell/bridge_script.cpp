// The page-start script: defines the frozen bridge object `window.__MORAVEL__` in every page
// before any page script runs. This is the whole script API that the interface sees:
//
//   __MORAVEL__.label                       the window's label ("main", "settings", …)
//   __MORAVEL__.invoke(name, args)          a program command; resolves with its JSON result,
//                                           rejects with the bare error message (a string)
//   __MORAVEL__.emit(event, payload)        sends an event to every window (this one included)
//   __MORAVEL__.listen(event, handler)      handler(payload, event) for each event; resolves with
//                                           a function that stops listening
//   __MORAVEL__.window.*                    window operations; `label` defaults to this window:
//     create(label, options)                a new window loading options.url (default
//                                           "index.html"): {title, width, height, minWidth,
//                                           minHeight, maxWidth, maxHeight, center, resizable,
//                                           maximizable, minimizable, closable, decorations,
//                                           alwaysOnTop, skipTaskbar, visible, focus, background};
//                                           rejects when the label is taken or invalid. A window
//                                           asked for with visible false appears at once under a
//                                           placeholder (its title on `background`, a spinner if
//                                           the wait goes on) that gives way to its page when the
//                                           page calls show()
//     exists(label) show(label) setFocus(label) minimize(label) unminimize(label) close(label)
//     center(label) setSize(w, h, label) setMinSize(w, h, label) setMaxSize(w, h, label)
//                                           (w === null clears a limit) setPosition(x, y, label)
//     startDragging(label) toggleMaximize(label)
//     isVisible isMinimized isMaximized isFocused innerSize outerSize position scaleFactor title
//   __MORAVEL__.dialog.open(options)        {title, directory, multiple, defaultPath,
//                                           filters: [{name, extensions}]} → path, [paths] or null
//   __MORAVEL__.dialog.save(options)        {title, defaultPath, filters} → path or null
//   __MORAVEL__.notification.isPermissionGranted() / requestPermission() / send({title, body})
//   __MORAVEL__.app.getName() / getVersion() / getIdentifier()
//   __MORAVEL__.process.restart() / exit(code)
//   __MORAVEL__.updater.check({timeout})   the newer version on offer ({version, currentVersion,
//                                           date, body, url, signature, size}) or null
//   __MORAVEL__.updater.downloadAndInstall(update, onEvent)
//                                           installs that offer; onEvent({event, data}) gets
//                                           "Started" {contentLength}, "Progress" {chunkLength} and
//                                           "Finished"; a later process.restart() starts the new version
//
// Elements marked `data-moravel-drag-region` move the window when pressed with the primary
// button (not on buttons, inputs, links and labels inside them).
//
// Every operation but `invoke` is refused for windows whose label may not use the shell.
#include "platform/shell/shell_internal.hpp"

#include <fmt/format.h>

namespace moravel::shell {

namespace {

constexpr std::string_view kBridgeTemplate = R"JS((() => {
  'use strict';
  if (Object.prototype.hasOwnProperty.call(window, '__MORAVEL__')) return;
  const label = @LABEL@;
  const appInfo = Object.freeze({ name: @NAME@, version: @VERSION@, identifier: @IDENTIFIER@ });
  const channel = window.webkit.messageHandlers.moravel;
  const stringify = JSON.stringify;
  const parse = JSON.parse;
  const post = (message) =>
    channel.postMessage(stringify(message)).then((text) => {
      const reply = parse(text);
      if (Object.prototype.hasOwnProperty.call(reply, 'err')) throw reply.err;
      return reply.ok;
    });

  const listeners = new Map();
  let updaterChannel = 0;
  const deliver = (event, payload) => {
    const set = listeners.get(event);
    if (!set) return;
    for (const handler of Array.from(set)) {
      try {
        handler(payload, event);
      } catch (error) {
        console.error(error);
      }
    }
  };
  Object.defineProperty(window, '__MORAVEL_EVENT__', { value: deliver });

  const win = (action, target, extra) =>
    post(Object.assign({ op: 'window', action, label: target === undefined || target === null ? label : String(target) }, extra));
  const limit = (action) => (width, height, target) =>
    win(action, target, width === null || width === undefined ? { size: null } : { size: [Number(width), Number(height)] });

  const bridge = Object.freeze({
    label,
    invoke: (name, args) => post({ op: 'invoke', cmd: String(name), args: args === undefined ? {} : args }),
    emit: (event, payload) => post({ op: 'emit', event: String(event), payload: payload === undefined ? null : payload }),
    listen: (event, handler) => {
      const name = String(event);
      if (typeof handler !== 'function') return Promise.reject('listen: handler must be a function');
      let set = listeners.get(name);
      if (!set) listeners.set(name, (set = new Set()));
      const entry = (payload, ev) => handler(payload, ev);
      set.add(entry);
      return Promise.resolve(() => {
        set.delete(entry);
      });
    },
    window: Object.freeze({
      create: (newLabel, options) => post({ op: 'window', action: 'create', label: String(newLabel), options: options || {} }),
      exists: (target) => win('exists', target),
      show: (target) => win('show', target),
      setFocus: (target) => win('setFocus', target),
      minimize: (target) => win('minimize', target),
      unminimize: (target) => win('unminimize', target),
      close: (target) => win('close', target),
      center: (target) => win('center', target),
      setSize: (width, height, target) => win('setSize', target, { size: [Number(width), Number(height)] }),
      setMinSize: limit('setMinSize'),
      setMaxSize: limit('setMaxSize'),
      setPosition: (x, y, target) => win('setPosition', target, { position: [Number(x), Number(y)] }),
      startDragging: (target) => win('startDragging', target),
      toggleMaximize: (target) => win('toggleMaximize', target),
      isVisible: (target) => win('isVisible', target),
      isMinimized: (target) => win('isMinimized', target),
      isMaximized: (target) => win('isMaximized', target),
      isFocused: (target) => win('isFocused', target),
      innerSize: (target) => win('innerSize', target),
      outerSize: (target) => win('outerSize', target),
      position: (target) => win('position', target),
      scaleFactor: (target) => win('scaleFactor', target),
      title: (target) => win('title', target),
    }),
    dialog: Object.freeze({
      open: (options) => post({ op: 'dialog', kind: 'open', options: options || {} }),
      save: (options) => post({ op: 'dialog', kind: 'save', options: options || {} }),
    }),
    notification: Object.freeze({
      isPermissionGranted: () => Promise.resolve(true),
      requestPermission: () => Promise.resolve('granted'),
      send: (options) => {
        const o = typeof options === 'string' ? { title: options } : options || {};
        return post({ op: 'notify', title: String(o.title || ''), body: String(o.body || '') });
      },
    }),
    app: Object.freeze({
      getName: () => Promise.resolve(appInfo.name),
      getVersion: () => Promise.resolve(appInfo.version),
      getIdentifier: () => Promise.resolve(appInfo.identifier),
    }),
    updater: Object.freeze({
      check: (options) => post({ op: 'updater', action: 'check', args: { timeout: Number((options || {}).timeout) || 0 } }),
      downloadAndInstall: (update, onEvent) => {
        const channel = ++updaterChannel;
        let set = listeners.get('updater://progress');
        if (!set) listeners.set('updater://progress', (set = new Set()));
        const entry = (payload) => {
          if (!payload || payload.channel !== channel || typeof onEvent !== 'function') return;
          onEvent({ event: payload.event, data: payload.data || {} });
        };
        set.add(entry);
        const settle = () => set.delete(entry);
        return post({ op: 'updater', action: 'install', args: { update: update || null, channel } }).then(
          (value) => {
            settle();
            return value;
          },
          (error) => {
            settle();
            throw error;
          },
        );
      },
    }),
    process: Object.freeze({
      restart: () => post({ op: 'process', action: 'restart' }),
      exit: (code) => post({ op: 'process', action: 'exit', code: Number(code) || 0 }),
    }),
  });
  Object.defineProperty(window, '__MORAVEL__', { value: bridge, enumerable: true });

  window.addEventListener(
    'mousedown',
    (event) => {
      if (event.button !== 0 || !(event.target instanceof Element)) return;
      const region = event.target.closest('[data-moravel-drag-region]');
      if (!region) return;
      const control = event.target.closest('button, input, select, textarea, a, label');
      if (control && region.contains(control)) return;
      event.preventDefault();
      win('startDragging').catch(() => {});
    },
    true,
  );
})();
)JS";


}  // namespace

std::string bridge_script(std::string_view label) {
  std::string script(kBridgeTemplate);
  script = replace_all(std::move(script), "@LABEL@", Json(std::string(label)).dump());
  script = replace_all(std::move(script), "@NAME@", Json(std::string(kProductName)).dump());
  script = replace_all(std::move(script), "@VERSION@", Json(std::string(kAppVersion)).dump());
  script = replace_all(std::move(script), "@IDENTIFIER@", Json(std::string(kAppIdentifier)).dump());
  return script;
}

}  // namespace moravel::shell
