#!/usr/bin/env python3
"""Servers on 127.0.0.1 for the Windows request manager's tests, run on the Linux side while one
command (the test program under Wine) runs:

  loopback_http.py --work DIR -- COMMAND...

The command finds the ports in its environment: LUMORECO_TEST_HTTP_PORT (the routes below),
LUMORECO_TEST_HTTPS_PORT (the same over TLS with a self-signed certificate),
LUMORECO_TEST_REFUSED_PORT (bound, never listening) and LUMORECO_TEST_STALLED_PORT (listening,
never accepting). Its exit code is this script's. Everything stops when the command ends.
"""

import argparse
import http.server
import os
import socket
import ssl
import subprocess
import sys
import threading

MAX_ANSWER = 16 * 1024 * 1024


class Routes(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    seen = {"method": "", "type": "", "body": b""}
    lock = threading.Lock()

    def log_message(self, *args):
        pass

    def handle(self):
        # A client that stops reading (an answer over the bound) is no fault of the server's.
        try:
            super().handle()
        except (ConnectionError, ssl.SSLError):
            pass

    def answer(self, status, body=b"", content_type="text/plain", headers=()):
        self.send_response(status)
        for name, value in headers:
            self.send_header(name, value)
        if status != 204:
            self.send_header("Content-Type", content_type)
            self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        if status != 204:
            self.wfile.write(body)

    def redirect(self, status, location):
        self.answer(status, b"moved", headers=[("Location", location)])

    def handle_any(self):
        length = int(self.headers.get("Content-Length") or 0)
        body = self.rfile.read(length) if length else b""
        path = self.path
        if path.startswith("http://"):
            # A request sent through this server as its proxy names the whole address.
            self.answer(200, b"proxied:" + path.encode() + b":" + body)
            return
        if path == "/seen":
            with Routes.lock:
                text = "%s\n%s\n" % (Routes.seen["method"], Routes.seen["type"])
                self.answer(200, text.encode() + Routes.seen["body"])
            return
        if path == "/echo":
            with Routes.lock:
                Routes.seen = {"method": self.command, "type": self.headers.get("Content-Type") or "",
                               "body": body}
            self.answer(200, b"echo:" + body)
        elif path.startswith("/status/"):
            self.answer(int(path[len("/status/"):]), b"a status page")
        elif path == "/empty":
            self.answer(204)
        elif path.startswith("/moved-"):
            self.redirect(int(path[len("/moved-"):]), "/echo")
        elif path == "/relative/moved":
            self.redirect(302, "../echo")
        elif path == "/to-file":
            self.redirect(302, "file:///etc/passwd")
        elif path == "/to-ftp":
            self.redirect(301, "ftp://127.0.0.1:21/answer")
        elif path == "/to-gopher":
            self.redirect(307, "gopher://127.0.0.1/answer")
        elif path == "/loop":
            self.redirect(302, "/loop")
        elif path == "/size/limit":
            self.answer(200, b"a" * MAX_ANSWER)
        elif path == "/size/over":
            self.answer(200, b"a" * (MAX_ANSWER + 1))
        elif path == "/size/over-chunked":
            self.send_response(200)
            self.send_header("Content-Type", "text/plain")
            self.send_header("Transfer-Encoding", "chunked")
            self.end_headers()
            piece = b"b" * (1 << 20)
            try:
                for _ in range(MAX_ANSWER // len(piece) + 2):
                    self.wfile.write(b"%x\r\n%s\r\n" % (len(piece), piece))
                self.wfile.write(b"0\r\n\r\n")
            except OSError:
                pass
        elif path == "/trickle":
            # Headers at once, then a byte every 100 ms for up to a minute: no step ever waits
            # long, only the whole does.
            self.send_response(200)
            self.send_header("Content-Type", "text/plain")
            self.send_header("Content-Length", "600")
            self.end_headers()
            try:
                for _ in range(600):
                    self.wfile.write(b"t")
                    self.wfile.flush()
                    threading.Event().wait(0.1)
            except OSError:
                pass
        else:
            self.answer(404, b"no such route")

    do_GET = handle_any
    do_POST = handle_any


def serve(server):
    thread = threading.Thread(target=server.serve_forever, daemon=True)
    thread.start()
    return server.server_address[1]


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--work", required=True)
    parser.add_argument("--timeout", type=float, default=300)
    parser.add_argument("command", nargs=argparse.REMAINDER)
    args = parser.parse_args()
    command = args.command[1:] if args.command[:1] == ["--"] else args.command
    os.makedirs(args.work, exist_ok=True)

    http.server.ThreadingHTTPServer.daemon_threads = True
    plain = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Routes)
    cert = os.path.join(args.work, "cert.pem")
    key = os.path.join(args.work, "key.pem")
    subprocess.run(["openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
                    "-nodes", "-keyout", key, "-out", cert, "-days", "2", "-subj", "/CN=127.0.0.1",
                    "-addext", "subjectAltName=IP:127.0.0.1"], check=True,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    secure = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Routes)
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(cert, key)
    secure.socket = context.wrap_socket(secure.socket, server_side=True)
    refused = socket.socket()
    refused.bind(("127.0.0.1", 0))
    stalled = socket.socket()
    stalled.bind(("127.0.0.1", 0))
    stalled.listen(8)

    env = dict(os.environ)
    for name in ("http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"):
        env.pop(name, None)
    env["LUMORECO_TEST_HTTP_PORT"] = str(serve(plain))
    env["LUMORECO_TEST_HTTPS_PORT"] = str(serve(secure))
    env["LUMORECO_TEST_REFUSED_PORT"] = str(refused.getsockname()[1])
    env["LUMORECO_TEST_STALLED_PORT"] = str(stalled.getsockname()[1])
    try:
        done = subprocess.run(command, stdin=subprocess.DEVNULL, env=env, timeout=args.timeout)
        return done.returncode
    except subprocess.TimeoutExpired:
        print("loopback_http: the command did not end within %.0f s" % args.timeout, file=sys.stderr)
        return 1
    finally:
        plain.shutdown()
        secure.shutdown()
        refused.close()
        stalled.close()


if __name__ == "__main__":
    sys.exit(main())
