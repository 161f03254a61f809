#!/usr/bin/env python3
"""Turns catalog.tsv into catalog_rows.inc: python3 gen_catalog.py (in this folder)."""
import os

HERE = os.path.dirname(os.path.abspath(__file__))


def value(text):
    # "=x" given by the module tables, "~x" the chosen least; bare values are given.
    return text[1:] if text[:1] in "=~" else text


def c_string(text):
    return '"' + text.replace("\\", "\\\\").replace('"', '\\"') + '"'


def converter(text):
    return "255" if text == "-" else text


def main():
    rows = []
    with open(os.path.join(HERE, "catalog.tsv"), encoding="utf-8") as f:
        for line in f:
            line = line.rstrip("\n")
            if not line or line.startswith("#"):
                continue
            c = line.split("\t")
            if len(c) != 20:
                raise SystemExit("bad row: " + line)
            kind, name, index, first, last, adr, on, tg, cnt, rd, wr, acc, mode = c[:13]
            unit, dflt, lo, hi, sym, ctype, desc = (value(x) for x in c[13:])
            rows.append(
                "  R(%s, %s, %s, %s, %s, %s, %s, DATATYPE_%s, DATATYPE_%s, %s, %s, %s, %s, %s, %s, %s, %s, %s, %s, %s),"
                % (c_string(kind), c_string(name), c_string(index), first, last, c_string(unit), adr, on, tg, cnt,
                   converter(rd), converter(wr), acc, mode, dflt or "0", lo or "0", hi or "0", c_string(sym),
                   c_string(ctype), c_string(desc)))
    with open(os.path.join(HERE, "catalog_rows.inc"), "w", encoding="utf-8") as f:
        f.write("// Generated from catalog.tsv by gen_catalog.py; do not edit.\n")
        f.write("// clang-format off\n")
        f.write("\n".join(rows) + "\n")
        f.write("// clang-format on\n")


if __name__ == "__main__":
    main()
