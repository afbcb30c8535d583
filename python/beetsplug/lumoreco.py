"""beets plugin: identifies library items with a lumoreco recognition server.

    plugins: lumoreco
    lumoreco:
        server: 127.0.0.1:8080      # or http://HOST:PORT/; default $LUMORECO_SERVER
        batch_size: 100
        auto: yes                   # fingerprint and identify during `beet import`
        library: /opt/lumoreco/lib/liblumoreco.so.0   # only when it is not found by itself

Installed with the lumoreco package (pip install ./python), beets finds the plugin in its
namespace package beetsplug; from a source tree, pluginpath names this folder instead.

    beet lumoreco [QUERY]        show what the server says of the matching items
    beet lumoreco -w [QUERY]     also set title, artist and album (database and files), and move
                                 the files when beets' import.move or import.copy says so

During `beet import` (auto) every file of an import task is identified in batches when the task
starts; a recognised song becomes a candidate (an album when the task's files agree on one,
else a track) whose distance is the match's: beets' distance weight `lumoreco` (under
match.distance_weights, default 100) says how much a match counts against the file's current
tags, so that a recognised file with wrong tags is still a strong recommendation.

Kept per item as flexible attributes: lumoreco_fingerprint (the 256 words of the fingerprint that
recognised it, so a later run asks with it and needs no engine run) and lumoreco_score (how sure
the match was, 0 to 1).
"""

from __future__ import annotations

import hashlib
import importlib
import os
import sys

from beets import config, ui, util
from beets.autotag import hooks
from beets.plugins import BeetsPlugin

FINGERPRINT_FIELD = "lumoreco_fingerprint"
SCORE_FIELD = "lumoreco_score"
FIELDS = ("title", "artist", "album")
DATA_SOURCE = "lumoreco"
DISTANCE_KEY = "lumoreco"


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
        try:
            return importlib.import_module("lumoreco")
        except ImportError as error:
            raise ui.UserError("lumoreco: the lumoreco Python module cannot be imported "
                               f"(install it, or put its folder on PYTHONPATH): {error}")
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


def score_of(result) -> float:
    """How sure the server was, 0 to 1: its decision's score where it sends one, else 1 for a
    match (a signature is an exact copy; a fingerprint match passed the server's threshold)."""
    score = getattr(result, "score", None)
    if isinstance(score, (int, float)) and 0 <= score <= 1:
        return float(score)
    return 1.0 if result.found else 0.0


def _song_id(result) -> str:
    """A stable identifier of the recognised song, for beets' track_id."""
    key = "\0".join((result.title, result.artist, result.album)).encode("utf-8", "surrogateescape")
    return "lumoreco:" + hashlib.sha1(key).hexdigest()[:16]


class LumorecoPlugin(BeetsPlugin):
    def __init__(self):
        super().__init__()
        self.config.add({"server": "", "batch_size": 100, "library": "", "auto": True})
        # A key of beets' own distance, so that users weigh it like the others.
        config["match"]["distance_weights"].add({DISTANCE_KEY: 100.0})
        # What the import's tasks found, by path, for the candidate and distance hooks.
        self._matches = {}
        self._lumoreco = None
        self._clientobj = None
        if self.config["auto"].get(bool):
            self.register_listener("import_task_start", self._identify_task)
            self.register_listener("import_task_apply", self._keep_evidence)

    # ---- the server

    def _client(self):
        if self._clientobj is not None:
            return self._lumoreco, self._clientobj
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
            client = lumoreco.Client(server, client="beets-lumoreco", batch_size=batch_size)
        except (lumoreco.LumorecoError, OSError) as error:
            raise ui.UserError(f"lumoreco: {error}")
        self._lumoreco, self._clientobj = lumoreco, client
        return lumoreco, client

    def _identify_paths(self, items):
        """(item, result) pairs, in batches; a batch that failed leaves its items out."""
        lumoreco, client = self._client()
        found = []
        for start in range(0, len(items), client.batch_size):
            batch = items[start:start + client.batch_size]
            try:
                results = client.identify([util.syspath(i.path) for i in batch])
            except (lumoreco.LumorecoError, OSError, ValueError) as error:
                self._log.error("batch of {0} items failed: {1}", len(batch), error)
                continue
            found.extend(zip(batch, results))
        return found

    def _identify_stored(self, pairs):
        """(item, result or None) for each (item, kept fingerprint) pair, in batches; a batch the
        library refuses as a whole is asked item by item, so one bad item fails alone."""
        lumoreco, client = self._client()
        settled = []
        for start in range(0, len(pairs), client.batch_size):
            batch = pairs[start:start + client.batch_size]
            try:
                results = client.identify_fingerprints([(util.syspath(i.path), fp) for i, fp in batch])
            except (lumoreco.LumorecoError, OSError, ValueError) as error:
                self._log.debug("batch of {0} kept fingerprints asked one by one: {1}", len(batch), error)
                settled.extend((item, self._identify_one(lumoreco, client, item, fp)) for item, fp in batch)
                continue
            settled.extend(zip((i for i, _ in batch), results))
        return settled

    def _identify_one(self, lumoreco, client, item, words):
        try:
            return client.identify_fingerprint(util.syspath(item.path), words)
        except (lumoreco.LumorecoError, OSError, ValueError) as error:
            self._log.error("{0}: {1}", util.displayable_path(item.path), error)
            return None

    # ---- during the import

    def _identify_task(self, task, session):
        # An import without autotagging (-A) looks at no candidates.
        if not config["import"]["autotag"].get(bool):
            return
        items = task.items if task.is_album else [task.item]
        try:
            results = self._identify_paths(list(items))
        except ui.UserError as error:
            # The import goes on without lumoreco's candidates.
            self._log.warning("{0}", error)
            return
        for item, result in results:
            self._matches[item.path] = result
            where = util.displayable_path(item.path)
            if result.found:
                self._log.debug("{0}: {1} / {2} / {3} (by {4})", where, result.title, result.artist,
                                result.album, result.method)

    def _track_info(self, item, result, index=None):
        return hooks.TrackInfo(title=result.title, track_id=_song_id(result), artist=result.artist,
                               length=item.length or None, index=index, data_source=DATA_SOURCE)

    def item_candidates(self, item, artist, title):
        result = self._matches.get(item.path)
        if result is None or not result.found:
            return []
        return [self._track_info(item, result)]

    def candidates(self, items, artist, album, va_likely, extra_tags=None):
        results = [self._matches.get(i.path) for i in items]
        found = [r for r in results if r is not None and r.found]
        # An album candidate when the recognised files agree on the album and its artist.
        albums = {(r.album, r.artist) for r in found}
        if not found or len(albums) != 1 or not found[0].album:
            return []
        name, album_artist = albums.pop()
        tracks = [self._track_info(item, result, index) for index, (item, result) in
                  enumerate(((i, r) for i, r in zip(items, results) if r is not None and r.found),
                            start=1)]
        album_id = "lumoreco:" + hashlib.sha1("\0".join((name, album_artist)).encode(
            "utf-8", "surrogateescape")).hexdigest()[:16]
        return [hooks.AlbumInfo(tracks=tracks, album=name, album_id=album_id, artist=album_artist,
                                data_source=DATA_SOURCE)]

    def track_distance(self, item, info):
        dist = hooks.Distance()
        if info.data_source != DATA_SOURCE:
            return dist
        result = self._matches.get(item.path)
        same = result is not None and result.found and _song_id(result) == info.track_id
        dist.add(DISTANCE_KEY, 1.0 - score_of(result) if same else 1.0)
        return dist

    def album_distance(self, items, album_info, mapping):
        dist = hooks.Distance()
        if album_info.data_source != DATA_SOURCE:
            return dist
        for item, track in mapping.items():
            result = self._matches.get(item.path)
            same = result is not None and result.found and _song_id(result) == track.track_id
            dist.add(DISTANCE_KEY, 1.0 - score_of(result) if same else 1.0)
        return dist

    def _keep_evidence(self, task, session):
        for item in task.imported_items():
            result = self._matches.pop(item.path, None)
            if result is None or not result.found:
                continue
            item[SCORE_FIELD] = score_of(result)
            if result.fingerprint is not None:
                item[FINGERPRINT_FIELD] = encode_fingerprint(result.fingerprint)

    # ---- beet lumoreco

    def commands(self):
        command = ui.Subcommand("lumoreco", help="identify items with a lumoreco recognition server")
        command.parser.add_option("-w", "--write", action="store_true", default=False,
                                  help="set title, artist and album of recognised items")
        command.func = self._run
        return [command]

    def _run(self, lib, opts, args):
        lumoreco, client = self._client()
        items = list(lib.items(ui.decargs(args)))
        stored = [(i, decode_fingerprint(i.get(FINGERPRINT_FIELD))) for i in items]
        fresh = [i for i, fp in stored if fp is None]
        counts = {"found": 0, "not found": 0, "failed": 0}

        # Items without a kept fingerprint go in batches: signature first, the engine for the rest.
        results = self._identify_paths(fresh)
        counts["failed"] += len(fresh) - len(results)
        for item, result in results:
            self._settle(item, result, opts.write, counts)

        # Items with a kept fingerprint are asked about by it, in batches, without the engine.
        for item, result in self._identify_stored([(i, fp) for i, fp in stored if fp is not None]):
            if result is None:
                counts["failed"] += 1
            else:
                self._settle(item, result, opts.write, counts)

        ui.print_(f"lumoreco: {counts['found']} found, {counts['not found']} not found, "
                  f"{counts['failed']} failed")
        if items and counts["failed"] == len(items):
            raise ui.UserError(f"lumoreco: every one of the {len(items)} items failed")

    def _settle(self, item, result, write, counts):
        path = util.displayable_path(item.path)
        if result.status in ("failed", "unreadable"):
            counts["failed"] += 1
            ui.print_(f"{path}: {result.status}")
            return
        if not result.found:
            counts["not found"] += 1
            ui.print_(f"{path}: not found")
            return
        counts["found"] += 1
        ui.print_(f"{path}: {result.title} / {result.artist} / {result.album} (by {result.method})")
        changed = False
        evidence = {SCORE_FIELD: score_of(result)}
        if result.fingerprint is not None:
            evidence[FINGERPRINT_FIELD] = encode_fingerprint(result.fingerprint)
        for field, value in evidence.items():
            if item.get(field) != value:
                item[field] = value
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
            # The database always keeps the evidence; files are written only for -w and when
            # beets' own "write" setting allows it, and moved to their new path when the
            # importer moves or copies files, as the other metadata plugins do.
            item.try_sync(write=write and ui.should_write(), move=write and ui.should_move())
