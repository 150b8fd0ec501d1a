// Adds the opener namespace to the command bridge's global object, when it exists.
(function () {
  "use strict";
  const shell = window.varnoShell;
  if (shell && !shell.opener) shell.opener = shell.group("opener");
})();
