#!/usr/bin/env python3
"""Reads Prometheus text from stdin with prometheus_client's own parser and prints each sample as
"name{label="value",...} value", labels sorted, one a line. A text the parser refuses exits 1."""
import sys

from prometheus_client.parser import text_string_to_metric_families


def main():
    text = sys.stdin.read()
    try:
        for family in text_string_to_metric_families(text):
            for sample in family.samples:
                labels = ",".join('%s="%s"' % (k, v.replace("\\", "\\\\").replace("\n", "\\n"))
                                  for k, v in sorted(sample.labels.items()))
                print("%s{%s} %r" % (sample.name, labels, float(sample.value)))
    except Exception as e:  # the parser's errors are of several kinds
        print("unparsable: %s" % e, file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
