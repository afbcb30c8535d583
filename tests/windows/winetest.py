"""What the Windows test drivers share: running a program under Wine, and naming a Linux file
the way a Windows program sees it (drive Z: is the Linux root in every Wine prefix)."""

import os
import subprocess


def windows_path(path):
    return "Z:" + os.path.abspath(path).replace("/", "\\")


def run_wine(wine, program, args, timeout=300, env=None):
    """Runs program under Wine with args; returns (exit code, stdout, stderr) as text."""
    done = subprocess.run([wine, program] + list(args), stdin=subprocess.DEVNULL,
                          stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=timeout,
                          env=env)
    return (done.returncode, done.stdout.decode("latin-1"), done.stderr.decode("latin-1"))


def encode(source, target, *options):
    subprocess.run(["ffmpeg", "-nostdin", "-v", "error", "-y", "-i", source] + list(options)
                   + [target], check=True)


class Failures:
    """Collects failed checks, so one run reports all of them."""

    def __init__(self):
        self.items = []

    def check(self, condition, what):
        print(("ok    " if condition else "FAIL  ") + what, flush=True)
        if not condition:
            self.items.append(what)

    def exit_code(self):
        return 1 if self.items else 0
