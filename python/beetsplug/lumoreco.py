"""beets plugin: identifies library items with a lumoreco recognition server.

    plugins: lumoreco
    lumoreco:
        server: http://127.0.0.1:8080/
        batch_size: 100
        library: /opt/lumoreco/lib/liblumoreco.so.0   # only when it is not found by itself

Installed with the lumoreco package (pip install ./python), beets finds the plugin in its
namespace package beetsplug; from a source tree, pluginpath names this folder instead.

    beet lumoreco [QUERY]        show what the server says of the matching items
    beet lumoreco -w [QUERY]     also set title, artist and album (database and files)

A fingerprint that recognised an item is kept in its flexible attribute lumoreco_fingerprint, so a
later run asks with it and needs no engine run for that item.
"""

from __future__ import annotations

import importlib
import os
import sys

from beets import ui, util
from beets.plugins import BeetsPlugin

FINGERPRINT_FIELD = "lumoreco_fingerprint"
FIELDS = ("title", "artist", "album")


def _client_package():
    """The lumoreco Python package, never this plugin file: beets puts this plugin's folder on
    sys.path, where "import lumoreco" would find the plugin itself under the package's name."""
    here = os.path.dirname(os.path.abspath(__file__))
    cached = sys.modules.get("lumoreco")
    if cached is not None and hasattr(cached, "Client"):
        return cached
    saved = list(sys.path)
    sys.path[:] = [p for p in sys.path if os.path.abspath(p or os.curdir) != here]
    try:
        if cached is not None:
            del sys.modules["lumoreco"]
        return importlib.import_module("lumoreco")
    finally:
        sys.path[:] = saved


def encode_fingerprint(words) -> str:
    return "".join(f"{w:08x}" for w in words)


def decode_fingerprint(text):
    """The 256 words of a stored fingerprint, or None when the text is not one."""
    if not isinstance(text, str) or len(text) != 256 * 8:
        return None
    try:
        return [int(text[k:k + 8], 16) for k in range(0, len(text), 8)]
    except ValueError:
        return None


class LumorecoPlugin(BeetsPlugin):
    def __init__(self):
        super().__init__()
        self.config.add({"server": "", "batch_size": 100, "library": ""})

    def commands(self):
        command = ui.Subcommand("lumoreco", help="identify items with a lumoreco recognition server")
        command.parser.add_option("-w", "--write", action="store_true", default=False,
                                  help="set title, artist and album of recognised items")
        command.func = self._run
        return [command]

    def _client(self):
        server = self.config["server"].as_str() or os.environ.get("LUMORECO_SERVER", "")
        if not server:
            raise ui.UserError("lumoreco: no server; set lumoreco.server in the configuration")
        batch_size = self.config["batch_size"].get(int)
        if batch_size < 1:
            raise ui.UserError("lumoreco: batch_size must be at least 1")
        lumoreco = _client_package()
        library = self.config["library"].as_str()
        if library:
            try:
                lumoreco.use_library(os.path.expanduser(library))
            except ValueError as error:
                raise ui.UserError(f"lumoreco: {error}")
        try:
            return lumoreco, lumoreco.Client(server, client="beets-lumoreco", batch_size=batch_size)
        except lumoreco.LumorecoError as error:
            raise ui.UserError(f"lumoreco: {error}")

    def _run(self, lib, opts, args):
        lumoreco, client = self._client()
        items = list(lib.items(ui.decargs(args)))
        stored = [(i, decode_fingerprint(i.get(FINGERPRINT_FIELD))) for i in items]
        fresh = [i for i, fp in stored if fp is None]
        counts = {"found": 0, "not found": 0, "failed": 0}

        # Items without a kept fingerprint go in batches: signature first, the engine for the rest.
        for start in range(0, len(fresh), client.batch_size):
            batch = fresh[start:start + client.batch_size]
            try:
                results = client.identify([util.syspath(i.path) for i in batch])
            except lumoreco.LumorecoError as error:
                self._log.error("batch of {0} items failed: {1}", len(batch), error)
                counts["failed"] += len(batch)
                continue
            for item, result in zip(batch, results):
                self._settle(item, result, opts.write, counts)

        for item, words in stored:
            if words is None:
                continue
            try:
                result = client.identify_fingerprint(util.syspath(item.path), words)
            except lumoreco.LumorecoError as error:
                self._log.error("{0}: {1}", util.displayable_path(item.path), error)
                counts["failed"] += 1
                continue
            self._settle(item, result, opts.write, counts)

        ui.print_(f"lumoreco: {counts['found']} found, {counts['not found']} not found, "
                  f"{counts['failed']} failed")

    def _settle(self, item, result, write, counts):
        path = util.displayable_path(item.path)
        if not result.found:
            counts["not found"] += 1
            ui.print_(f"{path}: not found")
            return
        counts["found"] += 1
        ui.print_(f"{path}: {result.title} / {result.artist} / {result.album} (by {result.method})")
        changed = False
        if result.fingerprint is not None:
            text = encode_fingerprint(result.fingerprint)
            if item.get(FINGERPRINT_FIELD) != text:
                item[FINGERPRINT_FIELD] = text
                changed = True
        if write:
            for field in FIELDS:
                value = getattr(result, field)
                if value and item.get(field) != value:
                    item[field] = value
                    changed = True
            if changed:
                ui.show_model_changes(item)
        if changed:
            # The database always keeps the fingerprint; files are written only for -w and
            # when beets' own "write" setting allows it, as the other metadata plugins do.
            item.try_sync(write=write and ui.should_write(), move=False)
