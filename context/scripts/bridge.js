// The global script object of the command bridge, installed in the local pages.
// core.invoke(name, args, options) resolves with the command's JSON reply or
// rejects with its error text; the other namespaces wrap the built-in groups.
(function () {
  "use strict";
  if (window.varnoShell) return;

  const handlers = window.webkit && window.webkit.messageHandlers;
  const channel = handlers && handlers.varnoBridge;

  function invoke(cmd, args, options) {
    if (!channel) return Promise.reject("The command bridge is not available");
    const message = { cmd: String(cmd), args: args === undefined ? {} : args, options: options === undefined ? {} : options };
    return channel.postMessage(message).then(function (reply) {
      if (reply && Object.prototype.hasOwnProperty.call(reply, "error")) throw reply.error;
      return reply && Object.prototype.hasOwnProperty.call(reply, "ok") ? reply.ok : null;
    });
  }

  // isMinimized -> is-minimized
  function kebab(name) {
    return name.replace(/[A-Z]/g, function (c) { return "-" + c.toLowerCase(); });
  }

  // Every property of a group namespace is a call of that group's command.
  function group(key) {
    return new Proxy({}, {
      get: function (_, name) {
        if (typeof name !== "string" || name === "then") return undefined;
        return function (args) { return invoke(key + "|" + kebab(name), args); };
      },
    });
  }

  const shell = { core: Object.freeze({ invoke: invoke }), group: group };
  ["app", "event", "image", "menu", "path", "resources", "tray", "webview", "window"].forEach(function (name) {
    shell[name] = group("builtin:" + name);
  });
  Object.defineProperty(window, "varnoShell", { value: shell, enumerable: true });
})();
