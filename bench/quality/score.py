#!/usr/bin/env python3
"""Scores one run of the quality benchmark.

Reads, under WORK:
  results/SET.jsonl    what `lumoreco identify --json` answered, one object per file
  results/SET.time     seconds the identify run over the set took
  results/SET.log      the server's request lines during that run
  reference.tsv        the brute-force reference and the index in-process (lumoreco-quality-reference)
  reference-*.tsv      the index in-process with one part of the matcher changed (see VARIANTS)
  lookups-*.tsv        the index's lookup times
  partitions-3.tsv     a front over three partitions against one index (answers that differ)
Writes WORK/report.md (the tables, also printed) and, for the plots, WORK/scatter-*.dat (the bit
error rate of every query against its own song and against the best wrong song) and
WORK/ber-true.dat, WORK/ber-wrong.dat.

An answer that names another catalogue song counts as "same recording", not as a wrong song,
when the query matches both songs at a bit error rate of 0.1 or less by brute force: the two
songs hold the same audio over the query (a track and its extended version), and either is the
song the query was taken from.
"""
import json
import os
import re
import sys

# The sets of the bench before it grew; the target is set on these.
BASE_SETS = ["exact", "mp3-128k", "mp3-64k", "mp3-32k-mono", "aac-96k", "opus-48k", "pink-20db",
             "pink-10db", "white-20db", "white-10db", "lowpass-3khz", "volume-10db", "compressed",
             "compressed-hard", "silence-3s", "silence-20s", "cut-5s", "excerpt-30s-60s"]
SAME_RECORDING_BER = 0.1

# reference file suffix, what it changes
VARIANTS = [
    ("", "as served"),
    ("-rate-only-0.17", "bit error rate only, 0.17 (the rule this replaces)"),
    ("-rate-only-0.32", "bit error rate only, 0.32"),
    ("-no-contrast", "without the contrast to chance"),
    ("-no-coverage", "without the block coverage"),
    ("-chance-other-songs", "chance from other songs only"),
    ("-chance-off-alignment", "chance from the song out of line only"),
    ("-distinct-0.25", "information rule at 0.25 distinct words per word (before)"),
    ("-no-information-rule", "without the information rule"),
    ("-no-coarse-vote", "without the second, wider vote"),
    ("-no-time-scales", "without the search over time scales"),
    ("-drift-windows", "the songs of the wide vote's 16 fullest drifting windows also re-aligned at other time scales"),
    ("-no-short-songs", "without the rule for short songs (64 words always)"),
    ("-wide-vote-at-scales", "the votes at other time scales also one bit away"),
    ("-contrast-0.04", "contrast to chance 0.04"),
    ("-contrast-0.04-clear-0.19", "contrast to chance 0.04, clear rate 0.19"),
]


def load_reference(path):
    rows = {}
    with open(path, encoding="utf-8") as f:
        header = f.readline().rstrip("\n").split("\t")
        for line in f:
            cells = dict(zip(header, line.rstrip("\n").split("\t")))
            rows[cells["path"]] = cells
    return rows


def group_of(set_name):
    """base: the bench's first sets; short: the short catalogue songs' sets; harder: the rest."""
    if set_name in BASE_SETS:
        return "base"
    return "short" if set_name.startswith("short-") else "harder"


def is_unknown_set(set_name):
    """unknown, and unknown-SET: the harder degradations of the songs outside the catalogue."""
    return set_name == "unknown" or set_name.startswith("unknown-")


def expected_of(set_name, path):
    if is_unknown_set(set_name):
        return None
    return os.path.splitext(os.path.basename(path))[0]


def answered_song(obj):
    if not obj.get("found"):
        return None
    m = re.match(r"qbench (\S+)", obj.get("title", ""))
    return m.group(1) if m else "?" + obj.get("title", "")


# Pairs of catalogue songs that hold the same recording over what the engine reads: the byte
# copy of one matches the other at SAME_RECORDING_BER or less (filled by main from the exact set).
# A degraded query no longer shows that by its own rates.
SAME_RECORDING_PAIRS = set()


def same_recording(r, answer):
    """The query matches the answered song as closely as its own (see the module's note), or
    the two songs hold the same recording."""
    if r is None:
        return False
    if (r.get("expected"), answer) in SAME_RECORDING_PAIRS:
        return True
    return (r.get("other_name") == answer and
            float(r["other_ber"]) <= SAME_RECORDING_BER and float(r["own_ber"]) <= SAME_RECORDING_BER)


def find_same_recordings(ref):
    for r in ref.values():
        if r["set"] == "exact" and r["other_name"] != "-" and float(r["other_ber"]) <= SAME_RECORDING_BER:
            SAME_RECORDING_PAIRS.add((r["expected"], r["other_name"]))
            SAME_RECORDING_PAIRS.add((r["other_name"], r["expected"]))


def server_lookup_ms(log_path):
    """Milliseconds and lines of the fingerprint requests: every request after a signature
    request of the same batch. The run uses one batch per set, so that is the second one."""
    requests = []
    if os.path.exists(log_path):
        with open(log_path, encoding="utf-8", errors="replace") as f:
            for line in f:
                m = re.search(r" lines=(\d+) .* ([0-9.]+)ms", line)
                if m:
                    requests.append((int(m.group(1)), float(m.group(2))))
    fp = requests[1::2]
    return sum(n for n, _ in fp), sum(t for _, t in fp)


def summarize_index(path, brute_force):
    """Outcomes of the index in-process in one reference run; a run without the brute force
    takes its columns from `brute_force` (the main run over the same queries)."""
    rows = load_reference(path).values()
    out = {"base": [0, 0, 0], "harder": [0, 0, 0], "short": [0, 0, 0], "false": 0, "unknowns": 0}
    for r in rows:
        if r["path"] in brute_force:
            r = dict(brute_force[r["path"]], index_match=r["index_match"])
        if r["expected"] == "-":
            out["unknowns"] += 1
            out["false"] += r["index_match"] != "-"
            continue
        group = out[group_of(r["set"])]
        group[2] += 1
        if r["index_match"] == r["expected"] or same_recording(r, r["index_match"]):
            group[0] += 1
        elif r["index_match"] != "-":
            group[1] += 1
    return out


def recall_table(ref, max_rate=0.32):
    """Recall of the candidate search against the brute force, per set: of the queries whose own
    song lies within the decision's highest rate at some offset (one time scale), the share whose
    song was among the scored candidates of either vote (whatever the decision then said)."""
    per_set = {}
    for r in ref.values():
        if r["expected"] == "-" or float(r["own_ber"]) > max_rate:
            continue
        n, found = per_set.get(r["set"], (0, 0))
        hit = r.get("v1_song") == r["expected"] or r.get("v2_song") == r["expected"]
        per_set[r["set"]] = (n + 1, found + hit)
    if not per_set:
        return []
    out = ["Search recall against the brute force (queries whose own song lies at or below "
           f"{max_rate} at some offset; found: the song is among the candidates of either vote):", "",
           "| set | within the rate | found by the search | recall |", "|---|---|---|---|"]
    for s in sorted(per_set, key=lambda x: (group_of(x) != "base", group_of(x), x)):
        n, found = per_set[s]
        out.append(f"| {s} | {n} | {found} | {pct(found, n)} |")
    out.append("")
    return out


def pct(a, n):
    return f"{100.0 * a / n:.2f}%" if n else "-"


def main():
    work = sys.argv[1]
    ref = load_reference(os.path.join(work, "reference.tsv"))
    find_same_recordings(ref)
    results_dir = os.path.join(work, "results")
    present = {f[:-6] for f in os.listdir(results_dir) if f.endswith(".jsonl")}
    sets = [s for s in BASE_SETS if s in present]
    sets += sorted(s for s in present if s not in BASE_SETS and not is_unknown_set(s))
    sets += ["unknown"] if "unknown" in present else []
    sets += sorted(s for s in present if s.startswith("unknown-"))

    out = ["| set | queries | correct | same recording | wrong song | not recognised | settled by signature | "
           "no fingerprint / refused, low information | brute force ranks own song first | "
           "s per query (identify) | ms per fingerprint lookup (server) | "
           "true match: highest bit error rate, fewest identical words | best wrong candidate: lowest bit error rate |",
           "|---|---|---|---|---|---|---|---|---|---|---|---|---|"]
    totals = {g: [0, 0, 0, 0, 0] for g in ("base", "harder", "short")}  # n, ok, same, wrong, none
    set_rows = {g: [] for g in ("base", "harder", "short")}
    unknown_rows = []
    unknown_totals = [0, 0]  # files, false matches
    misses, unknown_false = [], []
    true_bers, wrong_bers = [], []
    scatter = {"base": [], "harder": [], "short": [], "missed": []}
    for s in sets:
        rows = []
        with open(os.path.join(results_dir, s + ".jsonl"), encoding="utf-8") as f:
            rows = [json.loads(line) for line in f if line.strip().startswith("{")]
        n = ok = same = wrong = none = by_sig = refused = no_words = bf_first = 0
        set_true, set_ident, set_wrong = [], [], []
        for obj in rows:
            path = obj["path"]
            exp = expected_of(s, path)
            got = answered_song(obj)
            r = ref.get(path)
            n += 1
            by_sig += obj.get("settled") == "signature"
            if got is None:
                none += 1
            elif got == exp:
                ok += 1
            elif exp is not None and same_recording(r, got):
                same += 1
            else:
                wrong += 1
                if exp is None:
                    unknown_false.append((path, got))
            if r is None:
                continue
            if r.get("informative") == "0":
                if int(r.get("words", "0")) == 0:
                    no_words += 1
                else:
                    refused += 1
            own, other = float(r["own_ber"]), float(r["other_ber"])
            if exp is not None:
                bf_first += own < other
                if own < 1.0:
                    true_bers.append(own)
                    set_true.append(own)
                    set_ident.append(float(r.get("own_identical", "0")))
                group = group_of(s)
                if got != exp and not same_recording(r, got):
                    misses.append((s, os.path.basename(path), own, other, r.get("index_reason", "?"),
                                   r.get("index_score", "?"), got))
                    group = "missed"
                scatter[group].append((own, other))
            if other < 1.0:
                wrong_bers.append(other)
                set_wrong.append(other)
        with open(os.path.join(results_dir, s + ".time")) as f:
            seconds = float(f.read().strip() or 0)
        lines, ms = server_lookup_ms(os.path.join(results_dir, s + ".log"))
        per_lookup = f"{ms / lines:.2f}" if lines else "-"
        per_query = f"{seconds / n:.3f}" if n else "-"
        true_fig = f"{max(set_true):.3f}, {100 * min(set_ident):.0f}%" if set_true else "-"
        wrong_fig = f"{min(set_wrong):.3f}" if set_wrong else "-"
        if is_unknown_set(s):
            label = "unknown (false matches)" if s == "unknown" else s
            unknown_rows.append(f"| **{label}** | {n} | - | - | **{wrong}** | {none} | {by_sig} | "
                                f"{no_words} / {refused} | - | {per_query} | {per_lookup} | - | {wrong_fig} |")
            unknown_totals[0] += n
            unknown_totals[1] += wrong
            continue
        group = group_of(s)
        for k, v in enumerate((n, ok, same, wrong, none)):
            totals[group][k] += v
        set_rows[group].append(f"| {s} | {n} | {ok} | {same} | {wrong} | {none} | {by_sig} | "
                               f"{no_words} / {refused} | {bf_first} | {per_query} | {per_lookup} | "
                               f"{true_fig} | {wrong_fig} |")
    for group, label in (("base", f"today's {len(BASE_SETS)} sets"), ("harder", "harder sets"),
                         ("short", "short catalogue songs")):
        n_, ok_, same_, wrong_, none_ = totals[group]
        if not n_:
            continue
        out += set_rows[group]
        out.append(f"| **{label}** | {n_} | **{ok_ + same_} ({pct(ok_ + same_, n_)})** | {same_} | "
                   f"**{wrong_}** | {none_} | | | | | | | |")
    out += unknown_rows
    if len(unknown_rows) > 1:
        out.append(f"| **all unknowns** | {unknown_totals[0]} | - | - | **{unknown_totals[1]}** | | | | | | | | |")
    out.append("")
    out.append("\"correct\" counts the song itself; \"same recording\" an answer naming another catalogue "
               f"song that the query matches at {SAME_RECORDING_BER} or less by brute force, as it does its "
               "own (counted as right in the totals).")
    out.append("")
    if misses:
        out.append("Not recognised or wrong (set, file, brute-force rate against its own song and the best "
                   "other, the decision in-process, its score):")
        out.append("")
        for s, name, own, other, reason, score, got in misses:
            answer = f", answered {got}" if got else ""
            out.append(f"- {s} {name}: {own:.3f} / {other:.3f}, {reason} ({score}){answer}")
        out.append("")
    if unknown_false:
        out.append("False matches on unknown files:")
        for path, got in unknown_false:
            out.append(f"- {os.path.basename(path)} answered as {got}")
        out.append("")

    path = os.path.join(work, "partitions-3.tsv")
    if os.path.exists(path):
        with open(path) as f:
            rows = [line.rstrip("\n").split("\t") for line in f][1:]
        total = [r for r in rows if r[0] == "all"]
        if total:
            queries, differ, unmatched, other = total[0][1:5]
            out.append(f"Three partitions against one server, every query: {differ} of {queries} answers "
                       f"differ; of the {unmatched} queries nothing matches, {other} name another best "
                       "candidate (not part of the answer).")
            out.append("")

    for name, label in (("lookups-catalogue.tsv", "catalogue used"),
                        ("lookups-100k.tsv", "catalogue plus 100k synthetic songs")):
        path = os.path.join(work, name)
        if os.path.exists(path):
            with open(path) as f:
                cells = f.read().split()
            fig = dict(zip(cells[0::2], cells[1::2]))
            out.append(f"Index lookup in-process, {label} ({fig['songs']} songs, {fig['postings']} "
                       f"postings): mean {fig['mean_ms']} ms, p50 {fig['p50_ms']} ms, "
                       f"p99 {fig['p99_ms']} ms per query over {fig['queries']} queries.")
    out.append("")

    rows = [(label, summarize_index(os.path.join(work, f"reference{suffix}.tsv"), ref))
            for suffix, label in VARIANTS if os.path.exists(os.path.join(work, f"reference{suffix}.tsv"))]
    if rows:
        out.append("What each part of the matcher does (the server's index in-process on the same "
                   "fingerprints, one part changed at a time):")
        out.append("")
        out.append(f"| matcher | today's {len(BASE_SETS)} sets: right | wrong song | harder sets: right | "
                   "wrong song | short songs: right | wrong song | false matches on unknowns |")
        out.append("|---|---|---|---|---|---|---|---|")
        for label, v in rows:
            b, h, t = v["base"], v["harder"], v["short"]
            out.append(f"| {label} | {b[0]} / {b[2]} ({pct(b[0], b[2])}) | {b[1]} | "
                       f"{h[0]} / {h[2]} ({pct(h[0], h[2])}) | {h[1]} | "
                       f"{t[0]} / {t[2]} ({pct(t[0], t[2])}) | {t[1]} | {v['false']} / {v['unknowns']} |")
        out.append("")
    out += recall_table(ref)
    if true_bers and wrong_bers:
        out.append(f"Brute force: highest bit error rate of a true match {max(true_bers):.4f}, lowest of "
                   f"any wrong candidate {min(wrong_bers):.4f} (over {len(wrong_bers)} queries).")

    text = "\n".join(out) + "\n"
    with open(os.path.join(work, "report.md"), "w", encoding="utf-8") as f:
        f.write(text)
    with open(os.path.join(work, "ber-true.dat"), "w") as f:
        f.writelines(f"{b:.4f}\n" for b in true_bers)
    with open(os.path.join(work, "ber-wrong.dat"), "w") as f:
        f.writelines(f"{b:.4f}\n" for b in wrong_bers)
    for group, points in scatter.items():
        with open(os.path.join(work, f"scatter-{group}.dat"), "w") as f:
            f.writelines(f"{a:.4f} {b:.4f}\n" for a, b in points)
            if not points:
                f.write("NaN NaN\n")
    sys.stdout.write(text)


if __name__ == "__main__":
    main()
