// Adds the updater namespace to the command bridge's global object, when it exists.
(function () {
  "use strict";
  const shell = window.varnoShell;
  if (shell && !shell.updater) shell.updater = shell.group("updater");
})();
