// Reports whether the page's inline script ran and what the content security policy refused.
(function () {
  "use strict";
  const report = (details) => window.varnoShell.core.invoke("probe_report", details);
  document.addEventListener("securitypolicyviolation", (event) => {
    report({ check: "csp-violation", directive: event.violatedDirective, blocked: event.blockedURI });
  });
  window.addEventListener("load", () => {
    report({ check: "csp-page-loaded", inlineScriptRan: window.inlineScriptRan === true });
  });
})();
