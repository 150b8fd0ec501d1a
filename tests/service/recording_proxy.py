#!/usr/bin/python3
"""A recording HTTP proxy on loopback, as a desktop's proxy settings may name one: it tunnels CONNECT and
forwards absolute-form requests, each on a connection of its own upstream.

Every request it is given is appended to the log file as one JSON object a line: "kind" ("connect" or
"forward"), "target" (HOST:PORT for a tunnel, the URL for a forwarded request), "agent" (the User-Agent header
of the request it read, empty when there was none; inside a tunnel it reads nothing) and "at"
(time.monotonic()). It prints the port it listens on (a free one), then serves until it is stopped.

    recording_proxy.py --log FILE
"""

import argparse
import json
import socket
import socketserver
import threading
import time

HEAD_LIMIT = 64 * 1024  # a request head longer than this is refused
# Hop-by-hop headers of the client's connection to the proxy, not passed on.
HOP_BY_HOP = {b"connection", b"proxy-connection", b"keep-alive", b"proxy-authorization"}


def read_head(connection):
    """The request head up to its blank line, and what came after it; None when the client went away."""
    raw = b""
    while b"\r\n\r\n" not in raw:
        if len(raw) > HEAD_LIMIT:
            return None
        data = connection.recv(65536)
        if not data:
            return None
        raw += data
    end = raw.index(b"\r\n\r\n") + 4
    return raw[:end], raw[end:]


def pipe(source, target):
    try:
        while data := source.recv(65536):
            target.sendall(data)
    except OSError:
        pass
    finally:
        for end in (source, target):
            try:
                end.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass


def relay(client, upstream):
    """Both ways until either side ends."""
    back = threading.Thread(target=pipe, args=(upstream, client), daemon=True)
    back.start()
    pipe(client, upstream)
    back.join()


def host_and_port(authority, default_port):
    if authority.endswith("]") or ":" not in authority:
        return authority.strip("[]"), default_port
    host, _, port = authority.rpartition(":")
    return host.strip("[]"), int(port)


class Server(socketserver.ThreadingTCPServer):
    daemon_threads = True
    log_path = None
    log_lock = threading.Lock()

    def record(self, kind, target, headers):
        agent = ", ".join(value.strip().decode("latin-1") for name, value in headers
                          if name.strip().lower() == b"user-agent")
        entry = {"kind": kind, "target": target, "agent": agent, "at": time.monotonic()}
        with self.log_lock, open(self.log_path, "a", encoding="utf-8") as log:
            log.write(json.dumps(entry) + "\n")


class Handler(socketserver.BaseRequestHandler):
    def handle(self):
        client = self.request
        read = read_head(client)
        if read is None:
            return
        head, rest = read
        lines = head.split(b"\r\n")[:-2]
        try:
            method, target, version = lines[0].decode("latin-1").split(" ")
        except ValueError:
            client.sendall(b"HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\n\r\n")
            return
        headers = [line.split(b":", 1) for line in lines[1:] if b":" in line]
        if method == "CONNECT":
            self.server.record("connect", target, headers)
            upstream = self.connect(host_and_port(target, 443))
            if upstream is None:
                return
            client.sendall(b"HTTP/1.1 200 Connection established\r\n\r\n")
        elif target.startswith("http://"):
            self.server.record("forward", target, headers)
            authority, _, path = target[len("http://"):].partition("/")
            upstream = self.connect(host_and_port(authority, 80))
            if upstream is None:
                return
            kept = [name + b":" + value for name, value in headers if name.strip().lower() not in HOP_BY_HOP]
            # One request per upstream connection: the reply ends with it.
            request = [("%s /%s %s" % (method, path, version)).encode("latin-1")] + kept + [b"Connection: close"]
            upstream.sendall(b"\r\n".join(request) + b"\r\n\r\n" + rest)
        else:
            client.sendall(b"HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\n\r\n")
            return
        with upstream:
            relay(client, upstream)

    def connect(self, address):
        try:
            upstream = socket.create_connection(address, timeout=10)
            upstream.settimeout(None)  # a stream may stay silent for long
            return upstream
        except OSError:
            self.request.sendall(b"HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\nConnection: close\r\n\r\n")
            return None


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--log", required=True)
    Server.log_path = parser.parse_args().log
    server = Server(("127.0.0.1", 0), Handler)
    print(server.server_address[1], flush=True)
    with server:
        server.serve_forever()


if __name__ == "__main__":
    main()
