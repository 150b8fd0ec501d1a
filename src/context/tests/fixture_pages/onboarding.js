const shell = window.varnoShell;
if (shell) {
  document.title = "Setup";
}
