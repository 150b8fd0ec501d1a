// Calls page and built-in commands through the bridge and reports what came back.
(async function () {
  "use strict";
  const shell = window.varnoShell;
  if (!shell) return;  // nothing to report through
  const invoke = shell.core.invoke;

  async function attempt(name, args) {
    try {
      return { ok: await invoke(name, args) };
    } catch (error) {
      return { error: String(error) };
    }
  }

  const results = {
    echo: await attempt("probe_echo", { text: "hello" }),
    later: await attempt("probe_later", {}),
    badArgument: await attempt("probe_flag", { flag: "yes" }),
    unknown: await attempt("probe_missing", {}),
    title: await attempt("builtin:window|title", {}),
    innerSize: await attempt("builtin:window|inner-size", {}),
    mainInnerSize: await attempt("builtin:window|inner-size", { label: "main" }),
    appName: await attempt("builtin:app|name", {}),
    denied: await attempt("builtin:window|set-title", { title: "changed" }),
  };
  await invoke("probe_report", { check: "local-page", results: results });
  document.getElementById("state").textContent = "Bridge calls answered.";
})();
