// Adds the at-sign-in namespace to the command bridge's global object, when it exists.
(function () {
  "use strict";
  const shell = window.varnoShell;
  if (shell && !shell.atSignIn) shell.atSignIn = shell.group("at-sign-in");
})();
