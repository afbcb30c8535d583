#!/usr/bin/env python3
"""Tables of bench/engine/run.sh: RESULTS.tsv CORES IDENTITY.tsv.

RESULTS holds one line per run: set, files, round, contender, wall s, user s, system s, peak KB.
Every ratio is taken between two runs of the same round and summarised by its median over all
rounds, and by the medians of the odd and of the even rounds (two independent halves)."""
import collections
import statistics
import sys

RECORD_SECONDS = 378106 / 11025  # what the engine reads per file
FPCALC_SECONDS = 35.0            # what fpcalc -length 35 reads per file
STEADY = 0.05                    # halves further apart than this are flagged

results_path, cores, identity_path = sys.argv[1], sys.argv[2], sys.argv[3]
runs = collections.defaultdict(dict)  # (set, round) -> contender -> (wall, cpu, rss KB)
files = {}
for line in open(results_path):
    s, n, r, name, wall, user, system, rss = line.rstrip("\n").split("\t")
    runs[(s, int(r))][name] = (float(wall), float(user) + float(system), int(rss))
    files[s] = int(n)
identity = collections.defaultdict(dict)
for line in open(identity_path):
    s, what, verdict = line.rstrip("\n").split("\t")
    identity[s][what] = verdict


def median(values):
    return statistics.median(values) if values else float("nan")


def ratio_line(label, s, numerator, denominator, field, percent=False):
    """denominator: one contender, or a tuple of contenders whose runs of a round are added."""
    parts = denominator if isinstance(denominator, tuple) else (denominator,)
    rounds = sorted(r for (t, r) in runs if t == s)
    per = {}
    for r in rounds:
        got = runs[(s, r)]
        if numerator in got and all(p in got for p in parts):
            below = sum(got[p][field] for p in parts)
            if below > 0:
                per[r] = got[numerator][field] / below
    if not per:
        return
    values = list(per.values())
    odd = median([v for r, v in per.items() if r % 2 == 1])
    even = median([v for r, v in per.items() if r % 2 == 0])
    whole = median(values)
    steady = abs(odd - even) <= STEADY * whole
    show = (lambda v: f"{100 * (v - 1):+7.1f}%") if percent else (lambda v: f"{v:7.2f}x")
    print(f"  {label:<52} {show(whole)}   halves {show(odd).strip():>7} {show(even).strip():>7}"
          f"   range {show(min(values)).strip()}..{show(max(values)).strip()}"
          f"{'' if steady else '   UNSTEADY: the halves disagree, do not quote'}")


order = ["engine_1", "fpcalc_1", "library_1", "decode_1", "chromaprint_1", "reference_1", "engine_C", "fpcalc_C",
         "reference_C"]
for s in sorted(files, key=["generated", "real-mp3", "real-ogg", "real-flac", "real-opus"].index):
    n = files[s]
    print(f"\n{s}: {n} files")
    print(f"  {'contender':<14} {'wall s':>8} {'CPU s':>8} {'files/s':>8} {'audio s/CPU s':>14} {'peak MB':>8}")
    names = {name for (t, r), got in runs.items() if t == s for name in got}
    for name in [c for c in order if c in names]:
        walls = [got[name][0] for (t, r), got in runs.items() if t == s and name in got]
        cpus = [got[name][1] for (t, r), got in runs.items() if t == s and name in got]
        rss = max(got[name][2] for (t, r), got in runs.items() if t == s and name in got)
        audio = n * (FPCALC_SECONDS if name.startswith("fpcalc") else RECORD_SECONDS)
        label = name.replace("_C", f"_{cores}")
        print(f"  {label:<14} {median(walls):8.2f} {median(cpus):8.2f} {n / median(walls):8.1f}"
              f" {audio / median(cpus):14.0f} {rss / 1024:8.1f}")
    print("  paired ratios (median of rounds; medians of odd and even rounds; range):")
    ratio_line("engine vs fpcalc, 1 core, CPU (>1: engine faster)", s, "fpcalc_1", "engine_1", 1)
    ratio_line(f"engine vs fpcalc, {cores} cores, wall (>1: engine faster)", s, "fpcalc_C", "engine_C", 0)
    ratio_line("engine over decoding + Chromaprint, 1 core, CPU", s, "engine_1", ("decode_1", "chromaprint_1"), 1,
               percent=True)
    ratio_line("library in one process over decoding + Chromaprint, CPU", s, "library_1",
               ("decode_1", "chromaprint_1"), 1, percent=True)
    ratio_line("reference engine over decoding + Chromaprint, 1 core, CPU", s, "reference_1",
               ("decode_1", "chromaprint_1"), 1, percent=True)
    ratio_line(f"engine speed-up, {cores} workers over 1, wall", s, "engine_1", "engine_C", 0)
    ratio_line("engine vs reference engine, 1 core, CPU (>1: faster)", s, "reference_1", "engine_1", 1)
    ratio_line(f"engine vs reference engine, {cores} cores, wall (>1: faster)", s, "reference_C", "engine_C", 0)
    for what in ("identity_1", "identity_C"):
        if what in identity[s]:
            print(f"  fingerprints against the reference engine ({what[-1].replace('C', cores)} core(s)):"
                  f" {identity[s][what]}")
print(f"\nThe engine reads {RECORD_SECONDS:.2f} s per file, fpcalc {FPCALC_SECONDS:.0f} s (its -length is whole"
      " seconds); the audio column counts each one's own.")
