#!/usr/bin/python3
"""A local stand-in of the Varno service for the end-to-end tests.

Serves a sign-in page that signs the visitor in at once (a form posted by the page's own script) and
answers with the session cookie "better-auth.session_token", a page to land on after sign-in, a home page
that tries the desktop bridge from the service's origin and then leaves for another origin, and a second
plain page. Every request it sees is appended to the log file as one JSON object a line: method, path,
host and cookie header. It prints the port it listens on, then serves until it is stopped.

    stand_in.py --log FILE [--port 0]
"""

import argparse
import http.server
import json
import sys
import threading

SESSION_COOKIE = "better-auth.session_token"

PAGE = """<!doctype html>
<html lang="en"><head><meta charset="utf-8"><title>{title}</title>
<style>
body {{ background: #1d3557; color: #f1faee; font: 22px sans-serif; margin: 40px; }}
h1 {{ color: #e9c46a; font-size: 48px; }}
.bar {{ height: 80px; background: linear-gradient(90deg, #e63946, #a8dadc, #457b9d); border-radius: 12px; }}
</style></head>
<body><h1>{title}</h1><div class="bar"></div><p>{text}</p>{body}</body></html>
"""

SIGN_IN_FORM = """<form method="post" action="/sign-in"><input type="hidden" name="user" value="ada"></form>
<script>document.forms[0].submit();</script>"""

# The bridge's message handler exists in every webview; from this origin every call must be refused.
HOME_SCRIPT = """<script>
(async function () {
  const handlers = window.webkit && window.webkit.messageHandlers;
  const bridge = handlers && handlers.varnoBridge;
  let reply = "no bridge";
  if (bridge) reply = JSON.stringify(await bridge.postMessage({cmd: "probe_echo", args: {text: "from the service"}, options: {}}));
  const params = new URLSearchParams({check: "service-page", reply: reply, shell: String(typeof window.varnoShell)});
  await fetch("/report?" + params.toString());
  location.href = "http://localhost:" + location.port + "/elsewhere";
})();
</script>"""


class StandIn(http.server.BaseHTTPRequestHandler):
    log_lock = threading.Lock()
    log_path = None

    def log_message(self, format, *args):
        pass

    def record(self):
        entry = {
            "method": self.command,
            "path": self.path,
            "host": self.headers.get("Host", ""),
            "cookie": self.headers.get("Cookie", ""),
        }
        with StandIn.log_lock, open(StandIn.log_path, "a", encoding="utf-8") as log:
            log.write(json.dumps(entry) + "\n")

    def send_page(self, status, title, text, body="", headers=()):
        content = PAGE.format(title=title, text=text, body=body).encode("utf-8")
        self.send_response(status)
        self.send_header("Content-Type", "text/html; charset=utf-8")
        self.send_header("Content-Length", str(len(content)))
        for name, value in headers:
            self.send_header(name, value)
        self.end_headers()
        self.wfile.write(content)

    def do_GET(self):
        self.record()
        path = self.path.split("?", 1)[0]
        if path == "/sign-in":
            self.send_page(200, "Sign in to Varno", "Signing in…", SIGN_IN_FORM)
        elif path == "/signed-in":
            self.send_page(200, "Signed in", "Welcome back.")
        elif path == "/home":
            self.send_page(200, "Varno home", "The service's own page.", HOME_SCRIPT)
        elif path == "/second":
            self.send_page(200, "Second page", "Another page of the same origin.")
        elif path == "/report":
            self.send_response(204)
            self.end_headers()
        else:
            self.send_page(404, "Not found", path)

    def do_POST(self):
        self.record()
        length = int(self.headers.get("Content-Length", "0"))
        self.rfile.read(length)
        if self.path == "/sign-in":
            self.send_response(303)
            self.send_header("Location", "/signed-in")
            self.send_header(
                "Set-Cookie", SESSION_COOKIE + "=stand-in-session; Path=/; Max-Age=3600; HttpOnly; SameSite=Lax"
            )
            self.send_header("Content-Length", "0")
            self.end_headers()
        else:
            self.send_page(404, "Not found", self.path)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--log", required=True)
    parser.add_argument("--port", type=int, default=0)
    args = parser.parse_args()
    StandIn.log_path = args.log
    server = http.server.ThreadingHTTPServer(("127.0.0.1", args.port), StandIn)
    print(server.server_address[1], flush=True)
    try:
        server.serve_forever()
    except KeyboardInterrupt:
        pass
    return 0


if __name__ == "__main__":
    sys.exit(main())
