#!/usr/bin/env python3
"""Scripted HTTP(S) server, HTTP forward proxy and SOCKS5 proxy for the
service's HTTP client tests. Started by a test on 127.0.0.1:0; prints its
port on the first line of stdout, then serves until killed.

  http_fake.py http  --script S --log L [--cert C --key K]
  http_fake.py socks --log L

The script is a JSON object from request path to {"status", "body",
"body_file" (raw bytes sent as they are), "headers", "stall"}, or to
{"sequence": [such entries]} answered in turn (the last repeats); an unknown
path answers 404. Every request appends one JSON line to the log: method,
path, target, headers, body (latin-1), and whether it came as a proxy
request (absolute URI). "stall" answers nothing and holds the connection.
"""
import http.server
import json
import os
import socket
import socketserver
import ssl
import struct
import sys
import threading
import time


def parse_args(argv):
    opts = {"mode": argv[1]}
    i = 2
    while i < len(argv):
        opts[argv[i][2:]] = argv[i + 1]
        i += 2
    return opts


def append_log(path, entry):
    with open(path, "a") as f:
        f.write(json.dumps(entry) + "\n")


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    script = {}
    log_path = None
    served = {}
    lock = threading.Lock()

    def log_message(self, *args):
        pass

    def handle_any(self):
        target = self.path
        proxied = target.startswith("http://")
        path = target
        if proxied:
            rest = target[len("http://"):]
            slash = rest.find("/")
            path = rest[slash:] if slash >= 0 else "/"
        length = int(self.headers.get("Content-Length", "0") or 0)
        body = self.rfile.read(length) if length else b""
        append_log(self.log_path, {
            "method": self.command, "path": path, "target": target, "proxied": proxied,
            "headers": [[k, v] for k, v in self.headers.items()],
            "body": body.decode("latin-1"),
        })
        entry = self.script.get(path.split("?")[0], {"status": 404, "body": "not found"})
        if "sequence" in entry:
            # One entry per request in turn; the last one repeats.
            with Handler.lock:
                n = Handler.served.get(path, 0)
                Handler.served[path] = n + 1
            entry = entry["sequence"][min(n, len(entry["sequence"]) - 1)]
        if entry.get("stall"):
            threading.Event().wait()
        payload = entry.get("body", "").encode()
        if "body_file" in entry:
            with open(entry["body_file"], "rb") as f:
                payload = f.read()
        self.send_response(entry.get("status", 200))
        for k, v in entry.get("headers", {}).items():
            self.send_header(k, v)
        self.send_header("Content-Length", str(len(payload)))
        self.end_headers()
        if self.command != "HEAD":
            self.wfile.write(payload)

    do_GET = do_POST = do_HEAD = do_PUT = handle_any


class Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True
    allow_reuse_address = True


def serve_http(opts):
    with open(opts["script"]) as f:
        Handler.script = json.load(f)
    Handler.log_path = opts["log"]
    server = Server(("127.0.0.1", 0), Handler)
    if "cert" in opts:
        ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        ctx.load_cert_chain(opts["cert"], opts["key"])
        server.socket = ctx.wrap_socket(server.socket, server_side=True)
    print(server.server_address[1], flush=True)
    server.serve_forever()


def recv_exact(sock, n):
    data = b""
    while len(data) < n:
        chunk = sock.recv(n - len(data))
        if not chunk:
            raise EOFError()
        data += chunk
    return data


def pipe(a, b):
    try:
        while True:
            data = a.recv(65536)
            if not data:
                break
            b.sendall(data)
    except OSError:
        pass
    finally:
        try:
            b.shutdown(socket.SHUT_WR)
        except OSError:
            pass


def socks_session(conn, log_path):
    try:
        ver, n = recv_exact(conn, 2)
        methods = recv_exact(conn, n)
        user = password = None
        if 2 in methods:
            conn.sendall(b"\x05\x02")
            recv_exact(conn, 1)
            user = recv_exact(conn, recv_exact(conn, 1)[0]).decode()
            password = recv_exact(conn, recv_exact(conn, 1)[0]).decode()
            conn.sendall(b"\x01\x00")
        else:
            conn.sendall(b"\x05\x00")
        _, cmd, _, atyp = recv_exact(conn, 4)
        if atyp == 1:
            host = socket.inet_ntoa(recv_exact(conn, 4))
        elif atyp == 3:
            host = recv_exact(conn, recv_exact(conn, 1)[0]).decode()
        else:
            host = socket.inet_ntop(socket.AF_INET6, recv_exact(conn, 16))
        port = struct.unpack("!H", recv_exact(conn, 2))[0]
        append_log(log_path, {"socks_target": "%s:%d" % (host, port), "user": user, "password": password})
        upstream = socket.create_connection((host, port))
        conn.sendall(b"\x05\x00\x00\x01\x00\x00\x00\x00\x00\x00")
        threading.Thread(target=pipe, args=(upstream, conn), daemon=True).start()
        pipe(conn, upstream)
    except (EOFError, OSError):
        conn.close()


def serve_socks(opts):
    listener = socket.socket()
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind(("127.0.0.1", 0))
    listener.listen(16)
    print(listener.getsockname()[1], flush=True)
    while True:
        conn, _ = listener.accept()
        threading.Thread(target=socks_session, args=(conn, opts["log"]), daemon=True).start()


def exit_with_parent():
    # The test that started this server may end without stopping it (a crash):
    # the server then ends too.
    parent = os.getppid()
    while True:
        time.sleep(0.2)
        if os.getppid() != parent:
            os._exit(0)


if __name__ == "__main__":
    threading.Thread(target=exit_with_parent, daemon=True).start()
    options = parse_args(sys.argv)
    if options["mode"] == "socks":
        serve_socks(options)
    else:
        serve_http(options)
