#!/usr/bin/env python3
"""Unloading after a timed-out request, again and again: unload_player.exe loads lumoreco.dll by
its path from another folder, asks a server that sends its answer a byte at a time (so the
request manager's worker is still inside WinHTTP long after the call timed out) and frees the
library at once, ROUNDS times. The program must end by itself, every round reported."""

import argparse
import os
import socketserver
import sys
import threading
import time

from winetest import Failures, run_wine, windows_path


class Dribbler(socketserver.BaseRequestHandler):
    """Reads the request, then sends a status line a byte at a time for a few seconds."""

    def handle(self):
        self.request.settimeout(5)
        try:
            self.request.recv(65536)
            for byte in b"HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n"[:20]:
                self.request.sendall(bytes([byte]))
                time.sleep(0.2)
        except OSError:
            pass


class Server(socketserver.ThreadingTCPServer):
    daemon_threads = True
    allow_reuse_address = True


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--wine", required=True)
    parser.add_argument("--player", required=True)
    parser.add_argument("--dll", required=True, help="lumoreco.dll, in a folder other than the player's")
    parser.add_argument("--rounds", type=int, default=20)
    args = parser.parse_args()

    server = Server(("127.0.0.1", 0), Dribbler)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    failures = Failures()
    try:
        env = dict(os.environ, LUMORECO_HTTP_TIMEOUT_MS="1000")
        url = "http://127.0.0.1:%d/" % server.server_address[1]
        started = time.monotonic()
        code, out, err = run_wine(args.wine, args.player,
                                  [windows_path(args.dll), url, str(args.rounds)], timeout=240, env=env)
        print("exit %d after %.1f s" % (code, time.monotonic() - started))
        sys.stdout.write(out)
        sys.stderr.write(err)
        rounds = [line for line in out.splitlines() if line.startswith("round ")]
        failures.check(code == 0 and out.rstrip().endswith("done"),
                       "%d rounds of load, timed-out request, unload ended normally" % args.rounds)
        failures.check(len(rounds) == args.rounds, "every round reported")
    finally:
        server.shutdown()
    return failures.exit_code()


if __name__ == "__main__":
    sys.exit(main())
