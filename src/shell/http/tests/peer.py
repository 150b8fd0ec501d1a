#!/usr/bin/env python3
"""A scripted HTTP/1.1 peer for the HTTP client's tests: one request per connection, answered by its path.

    peer.py [--cert PEM --key PEM]   serve HTTPS (or plain HTTP without them)
    peer.py --proxy [--cert PEM --key PEM]
                                     a proxy: CONNECT tunnels and absolute-form forwarding (over TLS with them)

Prints "port N" once listening, then one line per event the tests wait for, each ending in the time on
the monotonic clock (which the tests share): "request /silent T" when that request came, "closed PATH T"
when the client closed a connection the peer held open, "aborted PATH SENT T" when the client went away
in the middle of a body, "finished PATH T", and for the proxy "connect HOST:PORT T" or "forward URL T".
"""

import argparse
import os
import socket
import socketserver
import ssl
import sys
import time

# The proxy's relay is the recording proxy's of the end-to-end tests.
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "..", "tests", "service"))
from recording_proxy import relay  # noqa: E402

CHUNK = b"x" * 65536
GONE = (OSError, ssl.SSLError)


def event(*words):
    print(*words, f"{time.monotonic():.6f}", flush=True)


def head(status, reason, headers):
    lines = [f"HTTP/1.1 {status} {reason}"] + [f"{name}: {value}" for name, value in headers] + ["", ""]
    return "\r\n".join(lines).encode()


def chunk(data):
    return f"{len(data):x}\r\n".encode() + data + b"\r\n"


def read_request(connection):
    raw = b""
    while b"\r\n\r\n" not in raw:
        data = connection.recv(65536)
        if not data:
            raise ConnectionError("closed before the request's end")
        raw += data
    raw = raw[: raw.index(b"\r\n\r\n") + 4]
    return raw, raw.split(b"\r\n", 1)[0].split(b" ")[1].decode()


def wait_for_close(connection, path):
    try:
        while connection.recv(65536):
            pass
    except GONE:
        pass
    event("closed", path)


def send_all(connection, path, pieces):
    """Sends the pieces; reports whether the client took them all or went away first."""
    sent = 0
    try:
        for piece in pieces:
            connection.sendall(piece)
            sent += len(piece)
    except GONE:
        event("aborted", path, sent)
        return
    event("finished", path)


def answer(connection, raw, path):
    chunked = ("Transfer-Encoding", "chunked")
    if path == "/echo":
        connection.sendall(head(200, "OK", [("Content-Type", "text/plain"), ("Content-Length", len(raw))]) + raw)
    elif path == "/redirect":
        connection.sendall(head(302, "Found", [("Location", "/echo"), ("Content-Length", 5)]) + b"moved")
    elif path.startswith("/bytes/"):
        size = int(path[len("/bytes/"):])
        full, rest = divmod(size, len(CHUNK))
        pieces = [head(200, "OK", [("Content-Length", size)])] + [CHUNK] * full + [CHUNK[:rest]]
        send_all(connection, path, pieces)
    elif path == "/flood":
        # 64 MiB in chunks, with no length announced.
        send_all(connection, path, [head(200, "OK", [chunked])] + [chunk(CHUNK)] * 1024 + [b"0\r\n\r\n"])
    elif path == "/pieces":
        connection.sendall(head(200, "OK", [("Content-Type", "text/event-stream"), chunked]))
        for i, piece in enumerate([b"alpha", b"beta", b"gamma"]):
            if i:
                time.sleep(0.3)
            connection.sendall(chunk(piece))
        connection.sendall(b"0\r\n\r\n")
    elif path == "/slow-head":
        time.sleep(3)
        connection.sendall(head(200, "OK", [("Content-Length", 4)]) + b"late")
    elif path == "/idle":
        connection.sendall(head(200, "OK", [chunked]) + chunk(b"first"))
        wait_for_close(connection, path)
    elif path == "/trickle":
        # A piece every 100 ms for 3 s.
        connection.sendall(head(200, "OK", [chunked]))
        for _ in range(30):
            connection.sendall(chunk(b"."))
            time.sleep(0.1)
        connection.sendall(b"0\r\n\r\n")
    elif path == "/cut-length":
        connection.sendall(head(200, "OK", [("Content-Length", 100)]) + b"0123456789")
    elif path == "/cut-chunked":
        connection.sendall(head(200, "OK", [chunked]) + chunk(b"part"))
    elif path == "/clean-chunked":
        connection.sendall(head(200, "OK", [chunked]) + chunk(b"part") + chunk(b"s") + b"0\r\n\r\n")
    elif path == "/hold":
        connection.sendall(head(200, "OK", [chunked]))
        wait_for_close(connection, path)
    elif path == "/silent":
        event("request", path)
        wait_for_close(connection, path)
    else:
        connection.sendall(head(404, "Not Found", [("Content-Length", 0)]))


def tunnel(connection, raw, target):
    method = raw.split(b" ", 1)[0]
    if method == b"CONNECT":
        host, port = target.rsplit(":", 1)
        event("connect", target)
        upstream = socket.create_connection((host, int(port)))
        connection.sendall(b"HTTP/1.1 200 Connection established\r\n\r\n")
    else:
        # http://host:port/path: the origin gets the path alone.
        event("forward", target)
        authority, _, path = target.removeprefix("http://").partition("/")
        host, port = authority.rsplit(":", 1)
        upstream = socket.create_connection((host, int(port)))
        request_line, rest = raw.split(b"\r\n", 1)
        upstream.sendall(b" ".join([method, b"/" + path.encode(), request_line.rsplit(b" ", 1)[1]]) + b"\r\n" + rest)
    with upstream:
        relay(connection, upstream)


class Server(socketserver.ThreadingTCPServer):
    daemon_threads = True
    tls = None
    proxy = False


class Handler(socketserver.BaseRequestHandler):
    def handle(self):
        connection = self.request
        try:
            if self.server.tls:
                connection = self.server.tls.wrap_socket(connection, server_side=True)
            raw, target = read_request(connection)
            if self.server.proxy:
                tunnel(connection, raw, target)
            else:
                answer(connection, raw, target)
        except GONE:
            pass
        finally:
            connection.close()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--cert")
    parser.add_argument("--key")
    parser.add_argument("--proxy", action="store_true")
    args = parser.parse_args()
    server = Server(("127.0.0.1", 0), Handler)
    if args.cert:
        server.tls = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        server.tls.load_cert_chain(args.cert, args.key)
    server.proxy = args.proxy
    print("port", server.server_address[1], flush=True)
    server.serve_forever()


if __name__ == "__main__":
    try:
        main()
    except KeyboardInterrupt:
        sys.exit(0)
