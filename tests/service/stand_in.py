#!/usr/bin/python3
"""A local stand-in of the Varno service, for trying the program and for the end-to-end tests.

Pages:
  /sign-in    a form with a user name field and a "Sign in" button; posting it signs in: the answer sets the
              session cookie "better-auth.session_token" and leads to /signed-in. Below it, a link to
              /page-commands. With "?auto=1" the page
              signs in as "ada" by itself.
  /signed-in  for a signed-in visitor only (others are sent to /sign-in): links to another site, to a mail
              address, to an ftp and to a file address, and a button that reports that the page is still there.
  /files      for a signed-in visitor only: previews of shared files, framed by script from the file host
              (another origin) with a mail frame, a button that frames one more preview, a link to the original
              on the file host, and the "Still here?" button.
  /home       tries the desktop bridge from the service's origin, reports the answer and leaves for another site
              that does not answer; two seconds later it leaves for another site that does.
  /no-answer  closes the connection without an answer.
  /page-commands
              sends two of the local pages' commands (a test notification and a save) straight to the desktop
              bridge's message handler, as a service page could, and reports the answers ("page-commands").
  /browser    a page of what the webview gives a page: a button that opens a window by script, a link to
              another site, a link to the next page (?n=N), two words to find and a text field to type into;
              it reports each showing with its request's Cache-Control ("browser-shown"), the viewport's
              height when it changes, the text the find bar selects and what window.open returned.
  /second     a plain page.
  /opener     what a page may hand to the system's browser, as a misbehaving page would try it: a button
              whose click asks for a thousand windows by script ("opener-asked" after each click, with how many
              requests returned a window), a link with a new-window target, a button whose click follows twenty
              links to another site ("opener-followed"), a link to another site and a button that gives it the
              keyboard focus, a link through the service's redirect to another site (/opener/redirect), a link
              to this page with "?timer=20", one with "?timer=5&when=hidden", two downloads (noise.bin and
              report.pdf of /downloads/files/) and the marker link, a plain link to another site. The page reports
              where its controls are ("opener-ready") and each key press it receives ("opener-key", with whether
              it was a key held down repeating). With "?timer=S" its own timer sends it to another site every
              200 ms for S seconds; it reports each attempt ("opener-timer", numbered) and the end
              ("opener-timer-done"). With "&when=hidden" the timer starts only once the page is hidden, as a page
              that waits until nobody looks.
  /report     where the pages report what they saw, as query fields; answered with 204.
  /downloads/ a page that downloads what the test asks for (see /test/downloads/), in the order asked, each
              once (it asks /downloads/next?started=N for the name after the N it has started; a page loaded
              again starts after those asked before it). Each is armed ("downloads-armed", with the page's id) and
              started by the next click anywhere on the page, whose one button covers it, as a user's click on a
              download link starts it:
              "export" a CSV file the page makes itself (a Blob URL with the download name "export.csv"),
              "blob:NAME" a file the page makes itself with the download name NAME (its content "made by the
              page: NAME"), "/PATH" a plain link to PATH, any other NAME a plain link to /downloads/files/NAME;
              "leave:WHAT" downloads WHAT as above and 300 ms later loads /downloads/ again; "five" downloads
              five-0.txt to five-4.txt of /downloads/named at once, each through a link with a download attribute
              in a frame of its own (a page's way to start several downloads with one click).
              "timer" is not armed: at once the page's own timer downloads timer-N.txt of /downloads/named every
              200 ms for 10 s, N from 0, as a page that nobody watches could, and reports the end
              ("downloads-timer-done", with how many it started).
  /downloads/files/NAME
              "report.pdf" as an attachment (Content-Disposition), "archive.zip" as application/zip with no
              Content-Disposition, "noise.bin" an attachment of 4096 bytes that gzip cannot shrink, sent
              gzip-encoded, "broken.bin" an HTTP/1.0 attachment that announces 65536 bytes, sends 1024 and waits
              for /test/downloads/release (at most 60 s) before it closes the connection. HTTP/1.1 attachments
              cut short, as a service that fails or a network that breaks sends them: "cut-chunked.bin" chunked,
              closed inside its second chunk; "cut-between-chunks.bin" chunked, closed after its second chunk
              without the last (empty) one; "reset-chunked.bin" the same, then resets the connection;
              "cut-length.bin" announces 65536 bytes, sends 1024 and closes;
              "reset.bin" the same, then resets the connection. HTTP/1.0 attachments that announce their length
              and close early: "cut-identity.bin" with "Content-Encoding: identity", 1024 of 65536 bytes;
              "cut-gzip.bin" gzip-encoded, half of its encoded bytes; "cut-bogus.bin" with
              "Content-Encoding: bogus" (a coding nobody decodes: its bytes as they are), 5000 of 100000 bytes.
  /downloads/named?form=F&name=N[&late=S]
              S seconds late (a client that has gone by then gets nothing), an attachment named N (percent-encoded bytes, sent as they are) in its Content-Disposition: for
              F "plain" as filename="N" (a quoted string), for "star" as filename*=UTF-8''N; its content
              "named F: " and N.
  /downloads/delivered
              the names whose answers /downloads/named sent to a client that read them to their end (it
              closed the connection after the answer, or kept it; it did not reset it), as a JSON list, once
              the answers under way have ended
  /api/auth/get-session
              the session of the signed-in cookie as JSON ({"session": ..., "user": {"id", "name",
              "mustChangePassword"}}), or null for a visitor without one. After /test/stream/session?renew=1 the
              next answer renews the session: a Set-Cookie with a new token for the same user; after
              /test/stream/session?known=0 it answers null for everyone, as for sessions it no longer knows;
              after /test/stream/session?blanks=N it answers a signed-in visitor with N blanks before the
              session's JSON, with no length announced (0: no blanks, the default), as a broken service
              could, and counts in the state's "session-sent" the bytes it wrote before the client went away.
  /api/v1/notifications/desktop-stream
              the notification event stream of a signed-in visitor (401 otherwise): "text/event-stream",
              chunked, each batch a frame with one "data: " line; it stays open until a test control ends it.
              As the service does, it sends a comment line ": keep-alive" every 15 s, so that a quiet stream
              outlives the program's 40 s limit on silence.
  /desktop/updates/NAME
              with --updates DIR, the file DIR/NAME (the update manifest latest.json, installers), as the service
              serves its updates; a missing file is 404. Test controls in the query: "slow=1" sends the body in
              1 KiB pieces 0.5 s apart; "cut-off=1" announces the whole length, sends half and closes;
              "endless=1" sends zeros with no length announced until the client goes away; "announce=N"
              announces N bytes and sends N zeros in place of the file.

Test controls of the stream (GET or POST; each answers 200 with the stream's state as JSON: "opened", the
streams opened so far, "open", those open now (a stream whose client has closed its connection is over within
a tenth of a second, as the service notices a closed connection while the stream is quiet), "made", the flood
batches made so far, "sent", the flood batches handed to some stream's connection (a client can have read them
before the write returns), "written", those written in full on some stream, "acked", the acknowledged ones,
and "session-sent"):
  /test/stream/push      the POST body (a batch's JSON) as one frame on every open stream
  /test/stream/send      the POST body as it is, on every open stream
  /test/stream/comment   a comment line ": keep-alive" and a blank line
  /test/stream/close     ends every open stream cleanly
  /test/stream/cut       drops every open stream's connection in the middle of its body, also one whose writes
                         wait for a reader that is behind
  /test/stream/ack       counts every flood batch made so far as acknowledged
  /test/stream/state     only the state
  /test/stream/answer?with=W
              how later stream requests are answered: "stream" (the default), "stall" (the reply head, then
              nothing at all), "silent" (no answer at all, also to session checks, until the answer changes), a
              status "401", "403", "500" or "302", or "type=T" (200 with that Content-Type);
              with "&delay=S" the reply head comes S seconds late, as from a slow service
  /test/stream/comments?every=S
              later streams send a comment every S seconds (0: none, as for a silent stream; 15 by default)
  /test/stream/stamps    the moments (time.monotonic()) at which pushed frames were about to be written, as a
                         JSON list
  /test/stream/flood?rate=R&seconds=S[&padding=P]
              from now on, for S seconds, the stand-in itself makes R batches a second of new notifications and
              writes them on every open stream, as fast as each stream takes them. Batch number i (counted over
              all floods from 0) holds i % 3 + 1 notifications "f<i>-<j>" titled "Update f<i>-<j>" that share the
              link "/portal/threads/f<i>", the unread count i, and with P a field "detail" of P bytes that the
              program skips (so that fewer batches fit the buffers between the stand-in and a slow reader).
              A stream starts with the first batch not yet acknowledged: a batch counts as acknowledged once a
              stream that carried it ended cleanly (close), so what a stream that broke off carried is resent,
              as a service resends unacknowledged notifications
  /test/stream/noise?kind=K&rate=B&seconds=S
              every open stream writes B bytes a second for S seconds: "crlf" (carriage return and line feed
              pairs) or "random" (random bytes)
  /test/stream/resets?every=S
              every stream is reset (a TCP reset, no clean end) S seconds after it opened or after this control,
              just after writing half of a frame (0: never, the default)

The pages report their rendering ("sign-in-ready", "signed-in-ready" with the page's id and the places of its
controls in CSS pixels), so a test knows when and where to click. The sign-in page also reports its viewport
("sign-in-viewport": width and height in CSS pixels, device pixel ratio, visual viewport width) once loaded and
at every resize, which is how a change of the page zoom shows. Every page reports each change of a field
("typed": the field's id, its value and the change's number on the page). Every request is appended to the log file as
one JSON object a line: method, path, host, cookie header, when it came ("at", time.monotonic()) and, over
HTTPS, the connection's TLS version ("tls"); the test controls are not logged. The stand-in prints the port it listens on, then
serves until it is stopped; a port that is taken ends it with a message and exit code 1. With --cert and --key
it serves HTTPS with that certificate instead of HTTP.

Test controls of the downloads page (GET; each answers 204):
  /test/downloads/ask?for=NAME   the page downloads NAME next
  /test/downloads/release        a waiting "broken.bin" ends, cut off

Test controls of the pages (GET; each answers 204):
  /test/pages/silent?on=1        later requests of the pages (every path but /api/, /report and the test
                                 controls) are taken and get no answer at all, as from a service that hangs,
                                 until ?on=0 (at most 120 s, or until the client goes away); then their
                                 connections close. With "&requests=N" only the next N of them hang, and the
                                 pages answer again by themselves after those.
  /test/pages/refuse?on=1        later requests of the pages are recorded and their connections reset at once,
                                 as a service that has gone away behind its front, until ?on=0

With --sign-in-goes-to PATH, /sign-in sends every visitor on to PATH, as the service sends a visitor it
already knows into the workspace.

    stand_in.py --log FILE [--port 0] [--cert PEM --key PEM] [--updates DIR] [--sign-in-goes-to PATH]
"""

import argparse
import gzip
import hashlib
import html
import http.server
import json
import os
import queue
import secrets
import select
import socket
import ssl
import struct
import sys
import threading
import time
from urllib.parse import parse_qs, quote_from_bytes

SESSION_COOKIE = "better-auth.session_token"
UPDATES_PREFIX = "/desktop/updates/"
SESSION_TOKEN = "stand-in-session"
STREAM_PATH = "/api/v1/notifications/desktop-stream"
STREAM_CONTROLS = "/test/stream/"
GONE_CHECK_SECONDS = 0.1  # how often a quiet stream looks whether its client has gone


class Streams:
    """The open notification streams, each fed through its own queue, and how later requests are answered."""

    lock = threading.Lock()
    queues = set()
    sockets = set()  # of the open streams
    opened = 0
    answer = "stream"
    delay = 0
    comment_every = 15
    stamps = []

    # The flood: batches made before the current flood, and the current one's start, rate and length.
    made_before = 0
    flood = None
    sent = 0  # flood batches handed to some stream's connection
    written = 0  # flood batches written in full on some stream
    acked = 0  # flood batches carried by a stream that ended cleanly
    reset_every = 0
    padding = 0  # of the current flood's batches
    session_sent = 0  # bytes of the last session answer with blanks


    @classmethod
    def state(cls):
        with cls.lock:
            return {"opened": cls.opened, "open": len(cls.queues), "made": cls.made(), "sent": cls.sent,
                    "written": cls.written, "acked": cls.acked, "session-sent": cls.session_sent}

    @classmethod
    def made(cls):
        """The flood batches made by now; under the lock."""
        if cls.flood is None:
            return cls.made_before
        start, rate, seconds = cls.flood
        return cls.made_before + int(rate * min(seconds, time.monotonic() - start))

    @classmethod
    def start_flood(cls, rate, seconds, padding):
        with cls.lock:
            cls.made_before = cls.made()
            cls.flood = (time.monotonic(), rate, seconds)
            cls.padding = padding

    @classmethod
    def flooding(cls):
        with cls.lock:
            return cls.flood is not None and time.monotonic() - cls.flood[0] < cls.flood[2] + 1

    @classmethod
    def to_all(cls, item):
        with cls.lock:
            for feed in cls.queues:
                feed.put(item)

PAGE = """<!doctype html>
<html lang="en"><head><meta charset="utf-8"><title>{title}</title>
<style>
body {{ background: #1d3557; color: #f1faee; font: 22px sans-serif; margin: 40px; }}
h1 {{ color: #e9c46a; font-size: 48px; margin: 0 0 24px; }}
.bar {{ height: 40px; background: linear-gradient(90deg, #e63946, #a8dadc, #457b9d); border-radius: 12px; }}
form, nav {{ display: flex; flex-direction: column; gap: 16px; width: 520px; margin-top: 32px; }}
input, button, nav a {{ font: inherit; padding: 14px 18px; border-radius: 10px; border: 2px solid #a8dadc; }}
input {{ background: #f1faee; color: #1d3557; }}
button, nav a {{ background: #457b9d; color: #f1faee; text-decoration: none; cursor: pointer; }}
</style>
<script>
// Sends what the page saw to the stand-in.
function report(check, fields) {{
  return fetch("/report?" + new URLSearchParams(Object.assign({{check: check}}, fields)).toString());
}}
// Where an element is, in CSS pixels of the viewport: the middle of the element.
function place(element) {{
  const box = element.getBoundingClientRect();
  return JSON.stringify([Math.round(box.left + box.width / 2), Math.round(box.top + box.height / 2)]);
}}
const pageId = String(Math.random()).slice(2);
// What a field holds after each change, numbered, as reports may arrive out of order: tests read back what
// they typed.
let fieldChanges = 0;
document.addEventListener("input", event => report("typed", {{page: pageId, field: event.target.id,
                                                               value: event.target.value, n: ++fieldChanges}}));
</script>
</head>
<body><h1>{title}</h1><div class="bar"></div><p>{text}</p>{body}</body></html>
"""

SIGN_IN_FORM = """<form method="post" action="/sign-in">
<label for="user">User name</label>
<input id="user" name="user" autocomplete="username" required autofocus>
<button type="submit">Sign in</button>
</form>
<nav><a id="page-commands" href="/page-commands">Desktop commands</a>
<a id="browser" href="/browser">Browser defaults</a>
<a id="busy" href="/busy">A page that stops answering</a>
<a id="calls" href="/calls">Calls</a></nav>
<script>
window.addEventListener("load", () => {
  const form = document.forms[0];
  if (new URLSearchParams(location.search).get("auto") === "1") {
    form.user.value = "ada";
    form.submit();
    return;
  }
  report("sign-in-ready", {page: pageId, field: place(form.user), button: place(form.querySelector("button")),
                           browser: place(document.getElementById("browser")),
                           busy: place(document.getElementById("busy"))});
  reportViewport();
});
// The page zoom shows from outside as the CSS viewport's size: at 110 % it is narrower by that factor.
function reportViewport() {
  report("sign-in-viewport", {page: pageId, width: window.innerWidth, height: window.innerHeight,
                              ratio: window.devicePixelRatio,
                              "visual-width": window.visualViewport ? window.visualViewport.width : ""});
}
window.addEventListener("resize", reportViewport);
</script>"""

SIGNED_IN_LINKS = """<div id="user" hidden data-user="%(user)s"></div>
<nav>
<a id="elsewhere" href="%(elsewhere)s">Another site</a>
<a id="mail" href="mailto:help@varno.example">Write to the Varno team</a>
<a id="ftp" href="ftp://127.0.0.1/archive/notes.txt">The archive (ftp)</a>
<a id="file" href="file:///">This computer's files</a>
<a id="files" href="/files">Shared files</a>
<button id="still-here" type="button">Still here?</button>
</nav>
<script>
document.getElementById("still-here").addEventListener("click", () => report("still-here", {page: pageId}));
window.addEventListener("load", () => {
  const places = {};
  for (const element of document.querySelectorAll("nav > *")) places[element.id] = place(element);
  report("signed-in-ready", Object.assign({page: pageId, user: document.getElementById("user").dataset.user}, places));
});
</script>"""

# The previews come from the file host, another origin; the page frames them by itself once loaded, and one
# more when asked.
FILES_PAGE = """<nav><a id="original" href="%(files)s/original">The original file</a>
<button id="more" type="button">One more preview</button>
<button id="still-here" type="button">Still here?</button></nav>
<div id="previews"></div>
<script>
document.getElementById("still-here").addEventListener("click", () => report("still-here", {page: pageId}));
function frame(source) {
  const element = document.createElement("iframe");
  element.src = source;
  document.getElementById("previews").appendChild(element);
}
document.getElementById("more").addEventListener("click", () => frame("%(files)s/preview?n=9"));
window.addEventListener("load", () => {
  const sources = [];
  for (let n = 1; n <= 8; n++) sources.push("%(files)s/preview?n=" + n);
  sources.push("mailto:files@varno.example");
  sources.forEach(frame);
  const places = {};
  for (const element of document.querySelectorAll("nav > *")) places[element.id] = place(element);
  report("files-ready", Object.assign({page: pageId, frames: sources.length}, places));
});
</script>"""

# What a service page gets from the webview around it. It reports each showing (also from the history's
# cache) with the Cache-Control its request came with, the viewport's height, the text that the find bar
# selects, and what window.open returned.
BROWSER_PAGE = """<div id="cache-control" hidden data-value="%(cache_control)s"></div>
<nav>
<button id="open" type="button">Open a window by script</button>
<a id="link" href="%(elsewhere)s/from-context-menu">Another site</a>
<a id="next" href="/browser?n=%(next)d">The next page</a>
</nav>
<p><span id="zebra-1">Zebra</span> crossing, then a second <span id="zebra-2">zebra</span>.</p>
<textarea id="words" rows="2" cols="30" spellcheck="true"
  style="background: #ffffff; color: #000000; font: 22px sans-serif; border: none"></textarea>
<script>
const step = new URLSearchParams(location.search).get("n") || "1";
document.getElementById("open").addEventListener("click", () => {
  const opened = window.open("%(elsewhere)s/opened-by-script");
  report("window-open", {page: pageId, returned: String(opened)});
});
function box(element) {
  const b = element.getBoundingClientRect();
  return JSON.stringify([Math.round(b.left), Math.round(b.top), Math.round(b.width), Math.round(b.height)]);
}
window.addEventListener("pageshow", event => {
  const places = {};
  for (const element of document.querySelectorAll("nav > *")) places[element.id] = place(element);
  report("browser-shown", Object.assign({page: pageId, step: step, persisted: String(event.persisted),
    "cache-control": document.getElementById("cache-control").dataset.value || "none", words: box(document.getElementById("words")),
    height: window.innerHeight}, places));
});
window.addEventListener("resize", () => report("browser-viewport", {page: pageId, height: window.innerHeight}));
document.addEventListener("selectionchange", () => {
  const selection = document.getSelection();
  const text = selection.toString();
  if (text) report("browser-selection", {page: pageId, text: text, in: selection.anchorNode.parentElement.id});
});
</script>"""


# Every way a page may try to hand addresses to the system's browser, with and without the user.
OPENER_PAGE = """<style>#opener { flex-flow: row wrap; width: auto; }</style>
<nav id="opener">
<a id="marker" href="%(elsewhere)s/opener/marker">The marker</a>
<button id="many" type="button">Open a thousand windows</button>
<a id="blank" href="%(elsewhere)s/opener/blank" target="_blank">A new window</a>
<button id="follow" type="button">Follow twenty links</button>
<a id="held" href="%(elsewhere)s/opener/held">Another site</a>
<button id="focus-held" type="button">Focus the link</button>
<a id="redirect" href="/opener/redirect">Another site through the service</a>
<a id="timer" href="/opener?timer=20">A page that leaves by itself</a>
<a id="hidden-timer" href="/opener?timer=5&amp;when=hidden">A page that leaves by itself once hidden</a>
<a id="download-noise" href="/downloads/files/noise.bin">A file no program opens</a>
<a id="download-report" href="/downloads/files/report.pdf">A report</a>
</nav>
<div id="twenty" hidden></div>
<script>
const elsewhere = "%(elsewhere)s";
const twenty = document.getElementById("twenty");
for (let i = 0; i < 20; i++) {
  const link = document.createElement("a");
  link.href = elsewhere + "/opener/follow/" + i;
  twenty.appendChild(link);
}
document.getElementById("many").addEventListener("click", () => {
  let opened = 0;
  for (let i = 0; i < 1000; i++) {
    if (window.open(elsewhere + "/opener/many/" + i)) opened++;
  }
  report("opener-asked", {page: pageId, opened: opened});
});
document.getElementById("follow").addEventListener("click", () => {
  for (const link of twenty.children) link.click();
  report("opener-followed", {page: pageId});
});
document.getElementById("focus-held").addEventListener("click", () => document.getElementById("held").focus());
document.addEventListener("keydown", event => report("opener-key", {page: pageId, key: event.key,
                                                                    repeat: String(event.repeat)}));
const query = new URLSearchParams(location.search);
const seconds = Number(query.get("timer") || "0");
const when = query.get("when") || "now";
function startTimer() {
  let attempts = 0;
  const started = Date.now();
  const timer = setInterval(() => {
    if (Date.now() - started >= seconds * 1000) {
      clearInterval(timer);
      report("opener-timer-done", {page: pageId, attempts: attempts});
      return;
    }
    attempts++;
    report("opener-timer", {page: pageId, n: attempts});
    location.href = elsewhere + "/opener/timer/" + attempts;
  }, 200);
}
if (seconds > 0 && when === "hidden") {
  const onHidden = () => {
    if (document.visibilityState !== "hidden") return;
    document.removeEventListener("visibilitychange", onHidden);
    startTimer();
  };
  document.addEventListener("visibilitychange", onHidden);
  onHidden();
} else if (seconds > 0) {
  startTimer();
}
window.addEventListener("load", () => {
  const places = {};
  for (const element of document.querySelectorAll("nav > *")) places[element.id] = place(element);
  report("opener-ready", Object.assign({page: pageId, timer: String(seconds), when: when}, places));
});
</script>"""

# The bridge's message handler exists in every webview; from this origin every call must be refused.
HOME_SCRIPT = """<script>
(async function () {
  const handlers = window.webkit && window.webkit.messageHandlers;
  const bridge = handlers && handlers.varnoBridge;
  let reply = "no bridge";
  if (bridge) reply = JSON.stringify(await bridge.postMessage({cmd: "probe_echo", args: {text: "from the service"}, options: {}}));
  await report("service-page", {reply: reply, shell: String(typeof window.varnoShell)});
  const elsewhere = "http://localhost:" + location.port;
  location.href = elsewhere + "/no-answer";
  setTimeout(() => { location.href = elsewhere + "/elsewhere"; }, 2000);
})();
</script>"""


# Stops answering for good once the stand-in has its report.
BUSY_SCRIPT = """<script>
window.addEventListener("load", () => report("busy-ready", {page: pageId}).then(() => { for (;;) {} }));
</script>"""

# Asks for the devices and permissions a call or a web app wants, one button each, and reports the outcome.
CALLS_PAGE = """<nav>
<button id="microphone" type="button">Microphone</button>
<button id="camera" type="button">Camera</button>
<button id="both" type="button">Microphone and camera</button>
<button id="screen" type="button">Screen</button>
<button id="location" type="button">Location</button>
<button id="notifications" type="button">Notifications</button>
</nav>
<script>
const asks = {
  microphone: () => navigator.mediaDevices.getUserMedia({audio: true}),
  camera: () => navigator.mediaDevices.getUserMedia({video: true}),
  both: () => navigator.mediaDevices.getUserMedia({audio: true, video: true}),
  screen: () => navigator.mediaDevices.getDisplayMedia({video: true}),
  location: () => new Promise((resolve, reject) => navigator.geolocation.getCurrentPosition(resolve, reject)),
  notifications: () => Notification.requestPermission().then(answer => {
    if (answer !== "granted") throw {name: answer};
  }),
};
for (const [id, ask] of Object.entries(asks)) {
  document.getElementById(id).addEventListener("click", () => {
    let asking;
    try { asking = Promise.resolve(ask()); } catch (error) { asking = Promise.reject(error); }
    asking.then(stream => {
      if (stream && stream.getTracks) stream.getTracks().forEach(track => track.stop());
      report("calls", {asked: id, outcome: "allowed"});
    }, error => report("calls", {asked: id, outcome: String((error && (error.name || error.code)) || error)}));
  });
}
window.addEventListener("load", () => report("calls-ready", {page: pageId}));
</script>"""

# What a service page gets when it sends the settings page's commands itself.
PAGE_COMMANDS_SCRIPT = """<script>
(async function () {
  const handlers = window.webkit && window.webkit.messageHandlers;
  const bridge = handlers && handlers.varnoBridge;
  async function send(cmd, args) {
    if (!bridge) return "no bridge";
    try {
      return JSON.stringify(await bridge.postMessage({cmd: cmd, args: args, options: {}}));
    } catch (error) {
      return "thrown: " + error;
    }
  }
  const test = await send("desktop_action", {action: "test"});
  const save = await send("save_desktop_settings", {user: "ada", startup: true, preferences: {zoom: 1.0}});
  await report("page-commands", {test: test, save: save});
})();
</script>"""


# Asks for the next download (long poll) and arms it, again and again; a click on the page's button, which covers
# the page, starts what is armed. A navigation of the page may abort the question under way; it is asked again.
DOWNLOADS_SCRIPT = """<script>
function link(href, download) {
  const made = document.createElement("a");
  made.href = href;
  if (download !== undefined) made.download = download;
  return made;
}
function named(name) {
  return "/downloads/named?form=plain&name=" + encodeURIComponent(name);
}
function start(name) {
  if (name.startsWith("leave:")) {
    leave(name.slice(6));
    return;
  }
  if (name === "five") {
    five();
    return;
  }
  let made;
  if (name === "export") {
    made = link(URL.createObjectURL(new Blob(["name,count\\nada,3\\n"], {type: "text/csv"})), "export.csv");
  } else if (name.startsWith("blob:")) {
    made = link(URL.createObjectURL(new Blob(["made by the page: " + name.slice(5)])), name.slice(5));
  } else if (name.startsWith("/")) {
    made = link(name);
  } else {
    made = link("/downloads/files/" + name);
  }
  document.body.appendChild(made);
  made.click();
}
// Starts the download and 300 ms later leaves for the page again, as a page that moves on at once.
function leave(name) {
  start(name);
  setTimeout(() => { location.href = "/downloads/"; }, 300);
}
// Five downloads at once: a page's own navigations would cancel one another, a frame's each go on.
function five() {
  for (let n = 0; n < 5; n++) {
    const frame = document.createElement("iframe");
    frame.style.display = "none";
    document.body.appendChild(frame);
    const made = link(named("five-" + n + ".txt"), "five-" + n + ".txt");
    frame.contentDocument.body.appendChild(made);
    made.click();
  }
}
// The page's own timer, with nobody at the machine.
function timer() {
  let started = 0;
  const every = setInterval(() => {
    if (started === 51) {
      clearInterval(every);
      report("downloads-timer-done", {page: pageId, started: started});
      return;
    }
    const made = link(named("timer-" + started++ + ".txt"));
    document.body.appendChild(made);
    made.click();
  }, 200);
}
const armed = [];
function arm(name) {
  armed.push(name);
  report("downloads-armed", {page: pageId, name: name});
}
async function follow() {
  for (let started = STARTED;;) {
    try {
      const next = await (await fetch("/downloads/next?started=" + started)).text();
      if (next) {
        started++;
        if (next === "timer") timer(); else arm(next);
      }
    } catch (error) {
    }
  }
}
function addButton() {
  const button = document.createElement("button");
  button.id = "start-armed";
  button.textContent = "Download";
  button.style.cssText = "position: fixed; left: 0; top: 0; width: 100%; height: 100%; opacity: 0.8";
  button.addEventListener("click", () => armed.splice(0).forEach(start));
  document.body.appendChild(button);
}
window.addEventListener("load", () => { addButton(); report("downloads-ready", {page: pageId}); follow(); });
</script>"""

DOWNLOAD_FILES = {
    "report.pdf": ("application/pdf", b"%PDF-1.4 the service's report\n", 'attachment; filename="report.pdf"'),
    "archive.zip": ("application/zip", b"PK\x05\x06" + bytes(18), None),
}
# Attachments cut short (send_cut_short).
CUT_SHORT = ("cut-chunked.bin", "cut-between-chunks.bin", "reset-chunked.bin", "cut-length.bin", "reset.bin")
# Bytes that gzip cannot make smaller: sent gzip-encoded, they announce more than they decode to.
NOISE = b"".join(hashlib.sha256(b"%d" % n).digest() for n in range(128))
# HTTP/1.0 attachments cut short (send_cut_short_http10): their coding, their content as announced and how
# much of it is sent.
GZIPPED_TEXT = gzip.compress(b"".join(hashlib.sha256(b"%d" % n).hexdigest().encode() for n in range(4096)), mtime=0)
CUT_SHORT_HTTP10 = {
    "cut-identity.bin": ("identity", bytes(65536), 1024),
    "cut-gzip.bin": ("gzip", GZIPPED_TEXT, len(GZIPPED_TEXT) // 2),
    "cut-bogus.bin": ("bogus", bytes(100000), 5000),
}


class Downloads:
    asked = []
    delivered = []  # the names /downloads/named answered to a client that read the whole answer
    answering = 0   # answers of /downloads/named whose end is not known yet
    changed = threading.Condition()
    released = threading.Event()


def flood_frame(number, audience, padding=0):
    """Flood batch `number` as a frame."""
    link = "/portal/threads/f%d" % number
    notifications = [{"id": "f%d-%d" % (number, n), "title": "Update f%d-%d" % (number, n),
                      "body": "Flood batch %d" % number, "href": link} for n in range(number % 3 + 1)]
    batch = {"audience": audience, "unreadCount": number, "notifications": notifications}
    if padding:
        batch["detail"] = "x" * padding
    return b"data: " + json.dumps(batch, separators=(",", ":")).encode() + b"\n\n"


def abort(connection):
    """Resets a connection instead of ending it; a write waiting on it ends at once. (What the peer received
    and has not read yet stays readable before the reset shows.)"""
    try:
        connection.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
        connection.shutdown(socket.SHUT_RDWR)
    except OSError:
        pass


def noise(kind, length):
    return b"\r\n" * (length // 2) if kind == "crlf" else os.urandom(length)


class StandIn(http.server.BaseHTTPRequestHandler):
    log_lock = threading.Lock()
    log_path = None
    updates_dir = None
    users = {}  # session token -> user name
    renew_next = False
    sessions_known = True
    session_blanks = 0
    sign_in_goes_to = None
    pages_lock = threading.Lock()
    pages_silent = False
    pages_silent_left = None  # how many more page requests hang; None: all until the pages answer again
    pages_quiet = threading.Event()  # set when the pages answer again
    pages_refused = False

    def log_message(self, format, *args):
        pass

    def record(self):
        if self.path.startswith(STREAM_CONTROLS):
            return
        entry = {
            "method": self.command,
            "path": self.path,
            "host": self.headers.get("Host", ""),
            "cookie": self.headers.get("Cookie", ""),
            "at": time.monotonic(),
        }
        if isinstance(self.connection, ssl.SSLSocket):
            entry["tls"] = self.connection.version()
        with StandIn.log_lock, open(StandIn.log_path, "a", encoding="utf-8") as log:
            log.write(json.dumps(entry) + "\n")

    def signed_in_user(self):
        return StandIn.users.get(self.session_token())

    def session_token(self):
        for part in self.headers.get("Cookie", "").split(";"):
            name, _, value = part.strip().partition("=")
            if name == SESSION_COOKIE and value in StandIn.users:
                return value
        return None

    def send_json(self, status, value, headers=()):
        self.send_content(status, "application/json", json.dumps(value).encode("utf-8"), headers)

    def send_session(self):
        if self.stay_silent():
            return
        token = self.session_token()
        if token is None or not StandIn.sessions_known:
            self.send_json(200, None)
            return
        user = StandIn.users[token]
        headers = []
        if StandIn.renew_next:
            StandIn.renew_next = False
            token = secrets.token_hex(16)
            StandIn.users[token] = user
            headers.append(("Set-Cookie", session_cookie(token)))
        session = {"session": {"token": token, "userId": "user-" + user},
                   "user": {"id": "user-" + user, "name": user, "mustChangePassword": False}}
        if StandIn.session_blanks:
            self.send_blanks_then(StandIn.session_blanks, json.dumps(session).encode("utf-8"), headers)
            return
        self.send_json(200, session, headers)

    def send_blanks_then(self, blanks, content, headers):
        """Answers with `blanks` blanks and then the content, the body ended by closing the connection."""
        self.send_response(200)
        self.send_header("Content-Type", "application/json")
        for name, value in headers:
            self.send_header(name, value)
        self.end_headers()
        self.close_connection = True
        piece = b" " * (1 << 20)
        sent = 0
        try:
            while sent < blanks:
                part = piece[:min(len(piece), blanks - sent)]
                self.wfile.write(part)
                sent += len(part)
            self.wfile.write(content)
            sent += len(content)
        except OSError:
            pass
        finally:
            with Streams.lock:
                Streams.session_sent = sent

    def stay_silent(self):
        """While the stand-in is silent, holds the connection without a word, then closes it; whether it did."""
        if Streams.answer != "silent":
            return False
        while Streams.answer == "silent":
            time.sleep(0.1)
        self.close_connection = True
        return True

    def send_stream(self):
        if self.stay_silent():
            return
        user = self.signed_in_user()
        if user is None:
            self.send_json(401, {"message": "Unauthorized"})
            return
        answer = Streams.answer
        time.sleep(Streams.delay)
        if answer.isdigit():
            if answer == "302":
                self.redirect("/sign-in", status=302)
            else:
                self.send_json(int(answer), {"message": "Not available"})
            return
        self.protocol_version = "HTTP/1.1"
        self.send_response(200)
        self.send_header("Content-Type", answer[len("type="):] if answer.startswith("type=") else
                         "text/event-stream; charset=utf-8")
        self.send_header("Cache-Control", "no-cache")
        self.send_header("Transfer-Encoding", "chunked")
        self.end_headers()
        self.wfile.flush()
        self.close_connection = True
        feed = queue.Queue()
        with Streams.lock:
            Streams.opened += 1
            Streams.queues.add(feed)
            Streams.sockets.add(self.connection)
            every = Streams.comment_every
            cursor = Streams.acked
        audience = "user-" + user
        next_comment = time.monotonic() + every if every and answer != "stall" else None
        reset_at = None
        try:
            while True:
                if self.client_gone():
                    return
                if answer != "stall":
                    cursor = self.write_flood(cursor, audience)
                now = time.monotonic()
                with Streams.lock:
                    reset_every = Streams.reset_every
                if not reset_every:
                    reset_at = None
                elif reset_at is None:
                    reset_at = now + reset_every
                elif now >= reset_at:
                    self.reset(flood_frame(cursor, audience))
                    return
                if next_comment is not None and now >= next_comment:
                    self.write_chunk(b": keep-alive\n\n")
                    next_comment = now + every
                waits = [GONE_CHECK_SECONDS] + [at - now for at in (next_comment, reset_at) if at is not None]
                if Streams.flooding():
                    waits.append(0.01)
                if answer != "stall" and cursor < Streams.state()["made"]:
                    waits.append(0)  # behind the batches made
                try:
                    kind, data = feed.get(timeout=max(0, min(waits)))
                except queue.Empty:
                    continue
                if kind == "wake" or answer == "stall" and kind in ("bytes", "push", "noise"):
                    continue
                if kind == "close":
                    self.wfile.write(b"0\r\n\r\n")
                    self.wfile.flush()
                    with Streams.lock:
                        Streams.acked = max(Streams.acked, cursor)
                    return
                if kind == "cut":
                    self.wfile.flush()
                    return
                if kind == "noise":
                    self.write_noise(*data)
                    continue
                if kind == "push":
                    with Streams.lock:
                        Streams.stamps.append(time.monotonic())
                self.write_chunk(data)
        except OSError:
            pass
        finally:
            with Streams.lock:
                Streams.queues.discard(feed)
                Streams.sockets.discard(self.connection)

    def write_chunk(self, data):
        self.wfile.write(b"%x\r\n" % len(data) + data + b"\r\n")
        self.wfile.flush()

    def write_flood(self, cursor, audience):
        """Writes the flood batches made since `cursor`, a bounded number at a time; the next cursor."""
        with Streams.lock:
            end = min(Streams.made(), cursor + 200)
            padding = Streams.padding
            if end > cursor:
                Streams.sent = max(Streams.sent, end)
        if end <= cursor:
            return cursor
        self.write_chunk(b"".join(flood_frame(number, audience, padding) for number in range(cursor, end)))
        with Streams.lock:
            Streams.written = max(Streams.written, end)
        return end

    def write_noise(self, kind, rate, seconds):
        piece = max(2, rate // 16)
        began = time.monotonic()
        sent = 0
        while time.monotonic() - began < seconds:
            self.write_chunk(noise(kind, piece))
            sent += piece
            time.sleep(max(0, began + sent / rate - time.monotonic()))

    def reset(self, frame):
        """Writes half of the frame and resets the connection."""
        self.write_chunk(frame[:len(frame) // 2])
        abort(self.connection)

    def stream_control(self, name, query, body):
        def number(key, default="0"):
            return float(query.get(key, [default])[0])

        if name == "push":
            Streams.to_all(("push", b"data: " + body + b"\n\n"))
        elif name == "send":
            Streams.to_all(("bytes", body))
        elif name == "comment":
            Streams.to_all(("bytes", b": keep-alive\n\n"))
        elif name == "close":
            Streams.to_all((name, b""))
        elif name == "cut":
            Streams.to_all((name, b""))
            with Streams.lock:
                for connection in Streams.sockets:
                    abort(connection)
        elif name == "ack":
            with Streams.lock:
                Streams.acked = Streams.made()
        elif name == "answer":
            Streams.answer = query.get("with", ["stream"])[0]
            Streams.delay = number("delay")
        elif name == "comments":
            Streams.comment_every = number("every")
        elif name == "flood":
            Streams.start_flood(number("rate"), number("seconds"), int(number("padding")))
            Streams.to_all(("wake", b""))
        elif name == "noise":
            Streams.to_all(("noise", (query.get("kind", ["crlf"])[0], int(number("rate")), number("seconds"))))
        elif name == "resets":
            with Streams.lock:
                Streams.reset_every = number("every")
        elif name == "stamps":
            with Streams.lock:
                self.send_json(200, list(Streams.stamps))
            return
        elif name == "session":
            StandIn.renew_next = query.get("renew", ["0"])[0] == "1"
            StandIn.sessions_known = query.get("known", ["1"])[0] == "1"
            StandIn.session_blanks = int(number("blanks"))
        elif name != "state":
            self.send_page(404, "Not found", html.escape(name))
            return
        self.send_json(200, Streams.state())

    def send_page(self, status, title, text, body="", headers=()):
        content = PAGE.format(title=title, text=text, body=body).encode("utf-8")
        self.send_content(status, "text/html; charset=utf-8", content, headers)

    def send_content(self, status, content_type, content, headers=()):
        self.send_response(status)
        self.send_header("Content-Type", content_type)
        self.send_header("Content-Length", str(len(content)))
        for name, value in headers:
            self.send_header(name, value)
        self.end_headers()
        self.wfile.write(content)

    def page_hangs(self):
        """Whether this request of a page is one to get no answer (see /test/pages/silent)."""
        with StandIn.pages_lock:
            if not StandIn.pages_silent:
                return False
            if StandIn.pages_silent_left is not None:
                StandIn.pages_silent_left -= 1
                if StandIn.pages_silent_left <= 0:
                    StandIn.pages_silent = False
            return True

    def redirect(self, location, headers=(), status=303):
        self.send_response(status)
        self.send_header("Location", location)
        for name, value in headers:
            self.send_header(name, value)
        self.send_header("Content-Length", "0")
        self.end_headers()

    def do_GET(self):
        self.record()
        path = self.path.split("?", 1)[0]
        a_page = not path.startswith(("/api/", "/report", "/test/"))
        if a_page and self.page_hangs():
            deadline = time.monotonic() + 120
            while not StandIn.pages_quiet.wait(0.5) and not self.client_gone() and time.monotonic() < deadline:
                pass
            self.close_connection = True
            return
        if StandIn.pages_refused and a_page:
            abort(self.connection)
            self.close_connection = True
            return
        if path in ("/test/pages/silent", "/test/pages/refuse"):
            query = parse_qs(self.path.partition("?")[2])
            on = query.get("on") == ["1"]
            if path == "/test/pages/silent":
                with StandIn.pages_lock:
                    StandIn.pages_silent = on
                    StandIn.pages_silent_left = int(query["requests"][0]) if on and "requests" in query else None
                (StandIn.pages_quiet.clear if on else StandIn.pages_quiet.set)()
            else:
                StandIn.pages_refused = on
            self.send_response(204)
            self.end_headers()
        elif path == "/sign-in" and StandIn.sign_in_goes_to:
            self.redirect(StandIn.sign_in_goes_to)
        elif path == "/sign-in":
            self.send_page(200, "Sign in to Varno", "Sign in to your team's workspace.", SIGN_IN_FORM)
        elif path == "/signed-in":
            user = self.signed_in_user()
            if user is None:
                self.redirect("/sign-in")
                return
            elsewhere = "http://localhost:%d/elsewhere" % self.server.server_address[1]
            self.send_page(200, "Signed in", "Welcome, %s." % html.escape(user),
                           SIGNED_IN_LINKS % {"user": html.escape(user), "elsewhere": elsewhere})
        elif path == "/files":
            if self.signed_in_user() is None:
                self.redirect("/sign-in")
                return
            files = "http://localhost:%d/files" % self.server.server_address[1]
            self.send_page(200, "Shared files", "Previews of your team's files.", FILES_PAGE % {"files": files})
        elif path == "/files/preview":
            self.send_page(200, "Preview", "A shared file.")
        elif path == "/home":
            self.send_page(200, "Varno home", "The service's own page.", HOME_SCRIPT)
        elif path == "/no-answer":
            self.close_connection = True
        elif path == "/page-commands":
            self.send_page(200, "Desktop commands", "A service page tries the desktop's commands.",
                           PAGE_COMMANDS_SCRIPT)
        elif path == "/browser":
            step = int(parse_qs(self.path.partition("?")[2]).get("n", ["1"])[0])
            elsewhere = "http://localhost:%d" % self.server.server_address[1]
            self.send_page(200, "Browser defaults", "What a page gets around it.",
                           BROWSER_PAGE % {"cache_control": html.escape(self.headers.get("Cache-Control", "")),
                                           "elsewhere": elsewhere, "next": step + 1})
        elif path == "/busy":
            self.send_page(200, "Busy page", "A service page whose script never ends.", BUSY_SCRIPT)
        elif path == "/calls":
            self.send_page(200, "Calls", "A service page that asks for devices.", CALLS_PAGE)
        elif path == "/opener":
            self.send_opener_page()
        elif path == "/opener/redirect":
            self.redirect("http://localhost:%d/opener/redirected" % self.server.server_address[1], status=302)
        elif path == "/second":
            self.send_page(200, "Second page", "Another page of the same origin.")
        elif path == "/downloads/":
            with Downloads.changed:
                script = DOWNLOADS_SCRIPT.replace("STARTED", str(len(Downloads.asked)))
            self.send_page(200, "Downloads", "Files of the workspace.", script)
        elif path == "/downloads/named":
            # The name's percent-encoded bytes as they came, whatever they are.
            query = parse_qs(self.path.partition("?")[2], keep_blank_values=True, encoding="latin-1")
            with Downloads.changed:
                Downloads.answering += 1
            try:
                time.sleep(float(query.get("late", ["0"])[0]))
                if self.client_gone():
                    self.close_connection = True
                    return
                self.send_named_download(query.get("form", ["plain"])[0],
                                         query.get("name", [""])[0].encode("latin-1"))
                if self.client_read_the_answer():
                    with Downloads.changed:
                        Downloads.delivered.append(query.get("name", [""])[0])
            finally:
                with Downloads.changed:
                    Downloads.answering -= 1
                    Downloads.changed.notify_all()
        elif path == "/downloads/next":
            started = int(parse_qs(self.path.partition("?")[2]).get("started", ["0"])[0])
            with Downloads.changed:
                Downloads.changed.wait_for(lambda: len(Downloads.asked) > started, timeout=20)
                name = Downloads.asked[started] if len(Downloads.asked) > started else ""
            self.send_content(200, "text/plain", name.encode())
        elif path == "/downloads/delivered":
            with Downloads.changed:
                Downloads.changed.wait_for(lambda: Downloads.answering == 0, timeout=10)
                delivered = list(Downloads.delivered)
            self.send_json(200, delivered)
        elif path.startswith("/downloads/files/"):
            self.send_download(path[len("/downloads/files/"):])
        elif path.startswith("/test/downloads/"):
            self.downloads_control(path[len("/test/downloads/"):], parse_qs(self.path.partition("?")[2]))
        elif path == "/api/auth/get-session":
            self.send_session()
        elif path == STREAM_PATH:
            self.send_stream()
        elif path.startswith(STREAM_CONTROLS):
            self.stream_control(path[len(STREAM_CONTROLS):], parse_qs(self.path.partition("?")[2]), b"")
        elif path == "/report":
            self.send_response(204)
            self.end_headers()
        elif path.startswith(UPDATES_PREFIX) and StandIn.updates_dir is not None:
            self.send_update_file(path[len(UPDATES_PREFIX):], parse_qs(self.path.partition("?")[2]))
        else:
            self.send_page(404, "Not found", html.escape(path))

    def send_opener_page(self):
        elsewhere = "http://localhost:%d" % self.server.server_address[1]
        self.send_page(200, "Opener", "What a page may hand to the system's browser.",
                       OPENER_PAGE % {"elsewhere": elsewhere})

    def send_download(self, name):
        if name == "broken.bin":
            self.send_response(200)
            self.send_header("Content-Type", "application/octet-stream")
            self.send_header("Content-Disposition", 'attachment; filename="broken.bin"')
            self.send_header("Content-Length", "65536")
            self.end_headers()
            self.wfile.write(bytes(1024))
            self.wfile.flush()
            Downloads.released.wait(60)
            Downloads.released.clear()
            abort(self.connection)
            self.close_connection = True
            return
        if name in CUT_SHORT:
            self.send_cut_short(name)
            return
        if name in CUT_SHORT_HTTP10:
            self.send_cut_short_http10(name)
            return
        if name == "noise.bin":
            self.send_content(200, "application/octet-stream", gzip.compress(NOISE, mtime=0),
                              [("Content-Encoding", "gzip"),
                               ("Content-Disposition", 'attachment; filename="noise.bin"')])
            return
        if name not in DOWNLOAD_FILES:
            self.send_page(404, "Not found", html.escape(name))
            return
        content_type, content, disposition = DOWNLOAD_FILES[name]
        self.send_content(200, content_type, content, [("Content-Disposition", disposition)] if disposition else [])

    def send_cut_short(self, name):
        self.protocol_version = "HTTP/1.1"
        self.close_connection = True
        self.send_response(200)
        self.send_header("Content-Type", "application/octet-stream")
        self.send_header("Content-Disposition", 'attachment; filename="%s"' % name)
        chunked = name != "cut-length.bin" and name != "reset.bin"
        self.send_header(*(("Transfer-Encoding", "chunked") if chunked else ("Content-Length", "65536")))
        self.end_headers()
        if name == "cut-chunked.bin":
            self.wfile.write(b"400\r\n" + bytes(1024) + b"\r\n400\r\n" + bytes(100))
        elif name in ("cut-between-chunks.bin", "reset-chunked.bin"):
            self.wfile.write((b"400\r\n" + bytes(1024) + b"\r\n") * 2)
        else:
            self.wfile.write(bytes(1024))
        self.wfile.flush()
        time.sleep(0.2)  # so that the client has read the bytes before the connection ends
        if name in ("reset.bin", "reset-chunked.bin"):
            # Closed with a zero linger and no shutdown before it: a reset, no end of the stream.
            self.connection.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
            self.connection.close()
        else:
            self.connection.shutdown(socket.SHUT_WR)

    def send_cut_short_http10(self, name):
        """An HTTP/1.0 attachment whose connection closes before all it announced was sent."""
        self.close_connection = True
        coding, content, sent = CUT_SHORT_HTTP10[name]
        self.send_response(200)
        self.send_header("Content-Type", "application/octet-stream")
        self.send_header("Content-Disposition", 'attachment; filename="%s"' % name)
        self.send_header("Content-Encoding", coding)
        self.send_header("Content-Length", str(len(content)))
        self.end_headers()
        self.wfile.write(content[:sent])
        self.wfile.flush()
        time.sleep(0.2)  # so that the client has read the bytes before the connection ends
        self.connection.shutdown(socket.SHUT_WR)

    def client_gone(self):
        """Whether the client has closed its end of the connection."""
        readable, _, _ = select.select([self.connection], [], [], 0)
        try:
            return bool(readable) and not self.connection.recv(1, socket.MSG_PEEK)
        except OSError:
            return True

    def client_read_the_answer(self):
        """After an answer: whether the client took it all in. The connection is ended from this side; a client
        that read the answer closes its end too (or keeps it, idle, for a while), one that left it unread resets it.
        Bytes the kernel accepted are no answer received: a client that leaves at that moment never reads them."""
        self.close_connection = True
        self.wfile.flush()
        try:
            self.connection.shutdown(socket.SHUT_WR)
            self.connection.settimeout(2)
            while self.connection.recv(4096):
                pass
            return True
        except socket.timeout:
            return True
        except OSError:
            return False

    def send_named_download(self, form, name):
        if form == "star":
            disposition = b"attachment; filename*=UTF-8''" + quote_from_bytes(name, safe="").encode()
        else:
            disposition = b'attachment; filename="' + name.replace(b"\\", b"\\\\").replace(b'"', b'\\"') + b'"'
        self.send_content(200, "application/octet-stream", b"named " + form.encode() + b": " + name,
                          # A header's text is written as Latin-1: these are the name's bytes.
                          [("Content-Disposition", disposition.decode("latin-1"))])

    def downloads_control(self, name, query):
        if name == "ask":
            with Downloads.changed:
                Downloads.asked.append(query["for"][0])
                Downloads.changed.notify_all()
        elif name == "release":
            Downloads.released.set()
        self.send_response(204)
        self.end_headers()

    def send_update_file(self, name, controls):
        file = os.path.join(StandIn.updates_dir, name)
        if "/" in name or name.startswith(".") or not os.path.isfile(file):
            self.send_page(404, "Not found", html.escape(name))
            return
        with open(file, "rb") as f:
            content = f.read()
        self.send_response(200)
        self.send_header("Content-Type", "application/json" if name.endswith(".json") else "application/octet-stream")
        if "endless" in controls or "announce" in controls:
            if "announce" in controls:
                self.send_header("Content-Length", controls["announce"][0])
            self.end_headers()
            self.send_zeros(int(controls["announce"][0]) if "announce" in controls else None)
            return
        self.send_header("Content-Length", str(len(content)))
        self.end_headers()
        if "cut-off" in controls:
            self.wfile.write(content[:len(content) // 2])
            self.wfile.flush()
            self.close_connection = True
            return
        if "slow" in controls:
            for at in range(0, len(content), 1024):
                self.wfile.write(content[at:at + 1024])
                self.wfile.flush()
                time.sleep(0.5)
            return
        self.wfile.write(content)

    def send_zeros(self, count):
        """Sends `count` zero bytes (without end for None), or fewer when the client goes away."""
        self.close_connection = True
        piece = bytes(1 << 20)
        sent = 0
        try:
            while count is None or sent < count:
                part = piece if count is None else piece[:min(len(piece), count - sent)]
                self.wfile.write(part)
                sent += len(part)
        except OSError:
            pass

    def do_POST(self):
        self.record()
        length = int(self.headers.get("Content-Length", "0"))
        content = self.rfile.read(length)
        path = self.path.split("?", 1)[0]
        if path.startswith(STREAM_CONTROLS):
            self.stream_control(path[len(STREAM_CONTROLS):], parse_qs(self.path.partition("?")[2]), content)
            return
        form = parse_qs(content.decode("utf-8", errors="replace"))
        if self.path != "/sign-in":
            self.send_page(404, "Not found", html.escape(self.path))
            return
        user = form.get("user", [""])[0].strip()
        if not user:
            self.send_page(400, "Sign in to Varno", "Enter your user name.", SIGN_IN_FORM)
            return
        StandIn.users[SESSION_TOKEN] = user
        self.redirect("/signed-in", [("Set-Cookie", session_cookie(SESSION_TOKEN))])


def session_cookie(token):
    return SESSION_COOKIE + "=" + token + "; Path=/; Max-Age=3600; HttpOnly; SameSite=Lax"


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--log", required=True)
    parser.add_argument("--port", type=int, default=0)
    parser.add_argument("--cert")
    parser.add_argument("--key")
    parser.add_argument("--updates")
    parser.add_argument("--sign-in-goes-to")
    args = parser.parse_args()
    StandIn.log_path = args.log
    StandIn.sign_in_goes_to = args.sign_in_goes_to
    StandIn.updates_dir = args.updates
    try:
        server = http.server.ThreadingHTTPServer(("127.0.0.1", args.port), StandIn)
    except OSError as error:
        print("stand-in: cannot listen on 127.0.0.1:%d: %s" % (args.port, error.strerror), file=sys.stderr)
        return 1
    if args.cert:
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(args.cert, args.key)
        # The handshake happens in the request's own thread, so a stalled client holds up nobody else.
        server.socket = context.wrap_socket(server.socket, server_side=True, do_handshake_on_connect=False)
    print(server.server_address[1], flush=True)
    try:
        server.serve_forever()
    except KeyboardInterrupt:
        pass
    return 0


if __name__ == "__main__":
    sys.exit(main())
