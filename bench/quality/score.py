#!/usr/bin/env python3
"""Scores one run of the quality benchmark.

Reads, under WORK:
  results/SET.jsonl    what `lumoreco identify --json` answered, one object per file
  results/SET.time     seconds the identify run over the set took
  results/SET.log      the server's request lines during that run
  reference.tsv        the brute-force reference (lumoreco-quality-reference)
Writes WORK/report.md (the table, also printed) and WORK/ber-true.dat, WORK/ber-wrong.dat (the
bit error rates the plot shows).
"""
import json
import os
import re
import sys

THRESHOLD_DEFAULT = 0.25


def load_reference(path):
    rows = {}
    with open(path, encoding="utf-8") as f:
        header = f.readline().rstrip("\n").split("\t")
        for line in f:
            cells = dict(zip(header, line.rstrip("\n").split("\t")))
            rows[cells["path"]] = cells
    return rows


def expected_of(set_name, path):
    if set_name == "unknown":
        return None
    return os.path.splitext(os.path.basename(path))[0]


def answered_song(obj):
    if not obj.get("found"):
        return None
    m = re.match(r"qbench (\S+)", obj.get("title", ""))
    return m.group(1) if m else "?" + obj.get("title", "")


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
    lines = sum(n for n, _ in fp)
    ms = sum(t for _, t in fp)
    return lines, ms


def summarize_index(path, threshold):
    """Index and brute-force outcomes of one reference run (the in-process index)."""
    rows = load_reference(path).values()
    known = [r for r in rows if r["expected"] != "-"]
    unknown = [r for r in rows if r["expected"] == "-"]
    informative = lambda r: r.get("informative") == "1"
    return dict(
        correct=sum(r["index_match"] == r["expected"] for r in known),
        wrong=sum(r["index_match"] not in ("-", r["expected"]) for r in known),
        known=len(known),
        false=sum(r["index_match"] != "-" for r in unknown),
        brute_false=sum(informative(r) and float(r["other_ber"]) <= threshold for r in unknown),
        missed=sum(informative(r) and float(r["own_ber"]) <= threshold and
                   float(r["own_ber"]) <= float(r["other_ber"]) and r["index_match"] != r["expected"]
                   for r in known),
        unknowns=len(unknown))


def main():
    work = sys.argv[1]
    threshold = float(sys.argv[2]) if len(sys.argv) > 2 else THRESHOLD_DEFAULT
    ref = load_reference(os.path.join(work, "reference.tsv"))
    results_dir = os.path.join(work, "results")
    sets = sorted(f[:-6] for f in os.listdir(results_dir) if f.endswith(".jsonl"))
    sets = [s for s in sets if s != "unknown"] + (["unknown"] if "unknown" in sets else [])

    out = []
    out.append(f"Threshold (bit error rate at or below which a fingerprint matches): {threshold}")
    out.append("")
    out.append("| set | queries | correct | wrong song | not recognised | settled by signature | "
               "no fingerprint / refused, low information | brute force correct | brute force wrong | "
               "found by brute force, missed by server | s per query (identify) | "
               "ms per fingerprint lookup (server) | true match: highest bit error rate, fewest identical words | "
               "best wrong candidate: lowest bit error rate |")
    out.append("|---|---|---|---|---|---|---|---|---|---|---|---|---|---|")
    totals = dict(n=0, ok=0, wrong=0, none=0)
    true_bers, wrong_bers = [], []
    misses = []
    unknown_false = []
    for s in sets:
        rows = []
        with open(os.path.join(results_dir, s + ".jsonl"), encoding="utf-8") as f:
            for line in f:
                line = line.strip()
                if line.startswith("{"):
                    rows.append(json.loads(line))
        n = ok = wrong = none = by_sig = 0
        bf_ok = bf_wrong = bf_only = 0
        refused = no_words = 0
        set_true, set_ident, set_wrong = [], [], []
        for obj in rows:
            path = obj["path"]
            exp = expected_of(s, path)
            got = answered_song(obj)
            n += 1
            if obj.get("settled") == "signature":
                by_sig += 1
            if got is None:
                none += 1
            elif got == exp:
                ok += 1
            else:
                wrong += 1
                if exp is None:
                    unknown_false.append((path, got))
            r = ref.get(path)
            if r is None:
                continue
            own = float(r["own_ber"])
            other = float(r["other_ber"])
            if r.get("informative") == "0":
                # The information rule refuses the query on both sides alike.
                if int(r.get("words", "0")) == 0:
                    no_words += 1
                else:
                    refused += 1
                continue
            best_is_own = exp is not None and own <= other
            if exp is not None:
                true_bers.append(own)
                set_true.append(own)
                set_ident.append(float(r.get("own_identical", "0")))
            wrong_bers.append(other)
            set_wrong.append(other)
            if min(own, other) <= threshold:
                if best_is_own:
                    bf_ok += 1
                    if got != exp:
                        bf_only += 1
                        misses.append((s, path, own, r.get("own_identical", "")))
                else:
                    bf_wrong += 1
        with open(os.path.join(results_dir, s + ".time")) as f:
            seconds = float(f.read().strip() or 0)
        lines, ms = server_lookup_ms(os.path.join(results_dir, s + ".log"))
        per_lookup = f"{ms / lines:.2f}" if lines else "-"
        per_query = f"{seconds / n:.3f}" if n else "-"
        true_fig = f"{max(set_true):.3f}, {100 * min(set_ident):.0f}%" if set_true else "-"
        wrong_fig = f"{min(set_wrong):.3f}" if set_wrong else "-"
        if s == "unknown":
            out.append(f"| **unknown (false matches)** | {n} | - | **{wrong}** | {none} | {by_sig} | "
                       f"{no_words} / {refused} | - | {bf_wrong} | - | {per_query} | {per_lookup} | - | {wrong_fig} |")
        else:
            totals["n"] += n
            totals["ok"] += ok
            totals["wrong"] += wrong
            totals["none"] += none
            out.append(f"| {s} | {n} | {ok} | {wrong} | {none} | {by_sig} | {no_words} / {refused} | {bf_ok} | "
                       f"{bf_wrong} | {bf_only} | {per_query} | {per_lookup} | {true_fig} | {wrong_fig} |")
    if totals["n"]:
        share = 100.0 * totals["ok"] / totals["n"]
        out.append(f"| **all degradations** | {totals['n']} | {totals['ok']} ({share:.2f}%) | "
                   f"{totals['wrong']} | {totals['none']} | | | | | {len(misses)} | | | | |")
    out.append("")
    if misses:
        out.append("Found by brute force, missed by the server:")
        for s, path, own, ident in misses:
            out.append(f"- {s} {os.path.basename(path)}: brute-force bit error rate {own:.4f}, "
                       f"identical words {ident}")
    if unknown_false:
        out.append("False matches on unknown files:")
        for path, got in unknown_false:
            out.append(f"- {os.path.basename(path)} answered as {got}")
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
    variants = [("reference.tsv", "as served"),
                ("reference-no-information-rule.tsv", "without the information rule"),
                ("reference-no-coarse-vote.tsv", "without the second, wider vote"),
                ("reference-threshold-0.25.tsv", "threshold 0.25 instead")]
    if any(os.path.exists(os.path.join(work, v)) for v, _ in variants[1:]):
        out.append("")
        out.append("What each rule does (the server's index in-process on the same fingerprints; the "
                   "threshold as served unless the row names another):")
        out.append("")
        out.append("| matcher | correct (degradations) | wrong song | found by brute force, missed by the index | "
                   "false matches on unknowns (index) | false matches on unknowns (brute force) |")
        out.append("|---|---|---|---|---|---|")
        for name, label in variants:
            path = os.path.join(work, name)
            if not os.path.exists(path):
                continue
            v = summarize_index(path, 0.25 if "0.25" in name else threshold)
            out.append(f"| {label} | {v['correct']} / {v['known']} | {v['wrong']} | {v['missed']} | "
                       f"{v['false']} / {v['unknowns']} | {v['brute_false']} / {v['unknowns']} |")
        out.append("")
    if true_bers:
        worst_true = max(b for b in true_bers if b < 1.0) if any(b < 1.0 for b in true_bers) else 1.0
        best_wrong = min(wrong_bers)
        out.append("")
        out.append(f"Brute force: highest bit error rate of a true match {worst_true:.4f}, "
                   f"lowest of any wrong candidate {best_wrong:.4f} (over {len(wrong_bers)} queries).")

    text = "\n".join(out) + "\n"
    with open(os.path.join(work, "report.md"), "w", encoding="utf-8") as f:
        f.write(text)
    with open(os.path.join(work, "ber-true.dat"), "w") as f:
        f.writelines(f"{b:.4f}\n" for b in true_bers if b < 1.0)
    with open(os.path.join(work, "ber-wrong.dat"), "w") as f:
        f.writelines(f"{b:.4f}\n" for b in wrong_bers if b < 1.0)
    sys.stdout.write(text)


if __name__ == "__main__":
    main()
