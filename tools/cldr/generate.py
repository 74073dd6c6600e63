#!/usr/bin/env python3
"""Generates kivo/i18n/tables.cpp from the Unicode CLDR JSON data.

The data come from the npm packages cldr-core and cldr-numbers-full at CLDR_VERSION. Without
--data the script fetches both packages with `npm pack` into a temporary folder (nothing is
installed in the repository); with --data DIR it reads DIR/core and DIR/numbers, the unpacked
packages. The output is committed; run this script again only to move to another CLDR release.

    tools/cldr/generate.py [--data DIR] [--out kivo/i18n/tables.cpp]
"""
import argparse
import json
import os
import re
import subprocess
import sys
import tarfile
import tempfile

CLDR_VERSION = "48.2.0"

CATEGORIES = ["zero", "one", "two", "few", "many", "other"]


def fetch(dest):
    for pkg, sub in (("cldr-core", "core"), ("cldr-numbers-full", "numbers")):
        out = subprocess.run(["npm", "pack", "--silent", f"{pkg}@{CLDR_VERSION}"], cwd=dest,
                             check=True, capture_output=True, text=True).stdout.split()[-1]
        with tarfile.open(os.path.join(dest, out)) as tar:
            # The "data" filter refuses links and paths that leave the folder.
            tar.extractall(os.path.join(dest, sub + ".tmp"), filter="data")
        os.rename(os.path.join(dest, sub + ".tmp", "package"), os.path.join(dest, sub))


def load(data, *path):
    with open(os.path.join(data, *path), encoding="utf-8") as f:
        return json.load(f)


def cstr(s):
    out = []
    for b in s.encode("utf-8"):
        if b in (0x22, 0x5C):
            out.append("\\" + chr(b))
        elif 0x20 <= b < 0x7F:
            out.append(chr(b))
        else:
            out.append("\\%03o" % b)
    return '"' + "".join(out) + '"'


# ---- plural rules ---------------------------------------------------------------------------

OPERAND = {"i": "o.I", "v": "o.V", "w": "o.W", "f": "o.F", "t": "o.T", "c": "o.C", "e": "o.C",
           "n": "o.I"}


def compile_relation(rel):
    m = re.fullmatch(r"\s*([nivwftce])\s*(?:%\s*(\d+))?\s*(!=|=)\s*([0-9.,\s]+)", rel)
    if not m:
        sys.exit(f"unsupported plural relation: {rel!r}")
    op, mod, cmp, ranges = m.groups()
    x = OPERAND[op]
    if mod:
        x = f"({x} % {mod})"
    unsigned = op in "nift"
    tests = []
    for part in ranges.split(","):
        part = part.strip()
        if ".." in part:
            lo, hi = part.split("..")
            lo_test = "" if int(lo) == 0 and unsigned else f"{x} >= {lo}u" if unsigned else f"{x} >= {lo}"
            hi_test = f"{x} <= {hi}u" if unsigned else f"{x} <= {hi}"
            tests.append(f"({lo_test} && {hi_test})" if lo_test else f"{hi_test}")
        else:
            tests.append(f"{x} == {part}u" if unsigned else f"{x} == {part}")
    expr = " || ".join(tests)
    if len(tests) > 1:
        expr = f"({expr})"
    # n is the number itself: it equals an integer (or lies in an integer range) only when it
    # has no fraction.
    if op == "n":
        expr = f"(o.F == 0 && {expr})"
    if cmp == "!=":
        expr = f"!({expr})"
    return expr


def compile_condition(text):
    ors = []
    for alt in text.split(" or "):
        ands = [compile_relation(r) for r in alt.split(" and ")]
        ors.append(" && ".join(ands))
    if len(ors) == 1:
        return ors[0]
    return " || ".join(f"({a})" for a in ors)


def rule_sets(table):
    """Returns (sorted tags with their set number, list of rule sets). A rule set is a list of
    (category, condition text) without samples, other excluded."""
    def strip(rules):
        out = []
        for cat in CATEGORIES[:-1]:
            text = rules.get("pluralRule-count-" + cat)
            if text is None:
                continue
            cond = text.split("@")[0].strip()
            if cond:
                out.append((cat, cond))
        return tuple(out)

    sets = [()]
    rows = []
    for tag in sorted(table, key=lambda t: t.encode()):
        rs = strip(table[tag])
        if rs not in sets:
            sets.append(rs)
        rows.append((tag.replace("_", "-"), sets.index(rs)))
    return rows, sets


def emit_rules(out, name, table):
    rows, sets = rule_sets(table)
    out.append(f"// {len(rows)} language tags, {len(sets)} rule sets.")
    out.append(f"const PluralTag k{name}Tags[] = {{")
    for tag, n in rows:
        out.append(f"    {{{cstr(tag)}, {n}}},")
    out.append("};")
    out.append(f"const size_t k{name}TagCount = {len(rows)};")
    out.append("")
    out.append(f"Plural {name.lower()}Rule(int set, const Operands& o) {{")
    out.append("  switch (set) {")
    for i, rs in enumerate(sets):
        if not rs:
            continue
        out.append(f"    case {i}:")
        for cat, cond in rs:
            out.append(f"      // {cat}: {cond}")
            out.append(f"      if ({compile_condition(cond)}) return Plural::{cat};")
        out.append("      return Plural::other;")
    out.append("    default:")
    out.append("      return Plural::other;")
    out.append("  }")
    out.append("}")
    out.append("")
    return len(rows), len(sets)


# ---- locale number data ---------------------------------------------------------------------

SYMBOLS = ["decimal", "group", "minusSign", "plusSign", "percentSign", "exponential", "infinity",
           "nan"]
ROOT = {191: "0123456789", 194: "-", 195: "+", 196: "%", 197: "E", 198: "\u221e", 199: "NaN",
        200: "#,##0.###", 201: "#,##0%", 213: "1"}


def number_values(data, ns, tag):
    n = load(data, "numbers", "main", tag, "numbers.json")["main"][tag]["numbers"]
    out = {}

    def system(name, first):
        sym = n["symbols-numberSystem-" + name]
        out[first] = ns[name]["_digits"]
        for i, key in enumerate(SYMBOLS):
            out[first + 1 + i] = sym[key]
        out[first + 9] = n["decimalFormats-numberSystem-" + name]["standard"]
        out[first + 10] = n["percentFormats-numberSystem-" + name]["standard"]

    default = n["defaultNumberingSystem"]
    system(default, 191)
    if default != "latn":
        system("latn", 202)
    out[213] = n["minimumGroupingDigits"]
    return out


def emit_locales(out, data, parents):
    ns = load(data, "core", "supplemental", "numberingSystems.json")["supplemental"]["numberingSystems"]
    tags = sorted(os.listdir(os.path.join(data, "numbers", "main")), key=lambda t: t.encode())
    values = {t: number_values(data, ns, t) for t in tags}

    def parent(t):
        if t in parents:
            return parents[t] or "root"
        if t in ("root", "und"):
            return "root"
        return t.rsplit("-", 1)[0] if "-" in t else "root"

    def depth(t):
        d = 0
        while t != "root":
            t, d = parent(t), d + 1
        return d

    # A locale gets a record only when some value differs from what it would inherit; the
    # others resolve to their nearest ancestor with a record, which has the same values.
    # The Latin slots matter only below a locale whose default digits are not Latin.
    kept = {}

    def kept_parent(t):
        p = parent(t)
        while p != "root" and p not in kept:
            p = parent(p)
        return p

    def resolved(t):
        chain = []
        while t != "root":
            chain.append(t)
            t = kept_parent(t)
        v = dict(ROOT)
        for c in reversed(chain):
            v.update(kept[c])
        return v

    for t in sorted(tags, key=lambda t: (depth(t), t.encode())):
        inherited = resolved(kept_parent(t))
        own = values[t]
        diff = {k: v for k, v in own.items() if inherited.get(k) != v}
        if own[191] == "0123456789":
            diff = {k: v for k, v in diff.items() if not 202 <= k <= 212}
        if diff:
            kept[t] = diff

    order = [""] + sorted(kept, key=lambda t: t.encode())
    index = {t: i for i, t in enumerate(order)}
    records = {"": ROOT}
    records.update(kept)
    strings = []
    for t in order:
        for v in records[t].values():
            if v not in strings:
                strings.append(v)
    sidx = {s: i for i, s in enumerate(strings)}

    out.append(f"// {len(order)} records: the root first, then the locale tags in byte order.")
    out.append("const std::string_view kLocaleTags[] = {")
    for t in order:
        out.append(f"    {cstr(t)},")
    out.append("};")
    out.append(f"const size_t kLocaleCount = {len(order)};")
    out.append("")
    out.append("const uint16_t kLocaleParents[] = {")
    row = []
    for t in order:
        row.append(str(0 if t == "" else index.get(kept_parent(t), 0)))
    for i in range(0, len(row), 16):
        out.append("    " + ", ".join(row[i:i + 16]) + ",")
    out.append("};")
    out.append("")
    starts, entries = [], []
    for t in order:
        starts.append(len(entries))
        for slot in sorted(records[t]):
            entries.append((slot, sidx[records[t][slot]]))
    starts.append(len(entries))
    out.append("const uint16_t kLocaleStarts[] = {")
    for i in range(0, len(starts), 16):
        out.append("    " + ", ".join(map(str, starts[i:i + 16])) + ",")
    out.append("};")
    out.append("")
    out.append(f"// {len(entries)} value records (slot, string).")
    out.append("const LocaleValue kLocaleValues[] = {")
    for i in range(0, len(entries), 8):
        out.append("    " + " ".join(f"{{{s}, {v}}}," for s, v in entries[i:i + 8]))
    out.append("};")
    out.append("")
    out.append(f"// {len(strings)} distinct values.")
    out.append("const std::string_view kLocaleStrings[] = {")
    for s in strings:
        out.append(f"    {cstr(s)},")
    out.append("};")
    out.append("")
    return len(order), len(entries), len(strings)


# ---- main -----------------------------------------------------------------------------------

def generate(data):
    sup = lambda name: load(data, "core", "supplemental", name)["supplemental"]
    out = [
        "// Generated by tools/cldr/generate.py from Unicode CLDR " + CLDR_VERSION + " (npm packages",
        "// cldr-core and cldr-numbers-full). Do not edit; run the script again instead.",
        "#include \"kivo/i18n/tables.h\"",
        "",
        "namespace kivo::i18n::tables {",
        "",
    ]
    nc = emit_rules(out, "Cardinal", sup("plurals.json")["plurals-type-cardinal"])
    no = emit_rules(out, "Ordinal", sup("ordinals.json")["plurals-type-ordinal"])

    parents = {c.replace("_", "-"): ("" if p in ("root", "und") else p.replace("_", "-"))
               for c, p in sup("parentLocales.json")["parentLocales"]["parentLocale"].items()}
    out.append(f"// {len(parents)} child tags with their parent (empty for the root).")
    out.append("const ParentLocale kParentLocales[] = {")
    for c in sorted(parents, key=lambda t: t.encode()):
        out.append(f"    {{{cstr(c)}, {cstr(parents[c])}}},")
    out.append("};")
    out.append(f"const size_t kParentLocaleCount = {len(parents)};")
    out.append("")

    week = sup("weekData.json")["weekData"]
    days = {"sun": 0, "mon": 1, "tue": 2, "wed": 3, "thu": 4, "fri": 5, "sat": 6}
    first = {k: v for k, v in week["firstDay"].items() if "-alt-" not in k}
    mindays = {k: v for k, v in week["minDays"].items() if "-alt-" not in k}
    keys = sorted(set(first) | set(mindays), key=lambda t: t.encode())
    out.append(f"// {len(keys)} regions: low 4 bits the first day (0 Sunday), high 4 bits the minimal")
    out.append("// days in the first week.")
    out.append("const WeekEntry kWeekData[] = {")
    for k in keys:
        fd = days[first.get(k, first["001"])]
        md = int(mindays.get(k, mindays["001"]))
        out.append(f"    {{{cstr(k)}, 0x{md:x}{fd:x}}},")
    out.append("};")
    out.append(f"const size_t kWeekDataCount = {len(keys)};")
    out.append("")

    time = sup("timeData.json")["timeData"]
    hkeys = sorted((k.replace("_", "-") for k in time), key=lambda t: t.encode())
    out.append(f"// {len(hkeys)} regions and language-region keys with their preferred hour.")
    out.append("const HourEntry kHourPreferences[] = {")
    for k in hkeys:
        pref = time[k.replace("-", "_")] if k.replace("-", "_") in time else time[k]
        out.append(f"    {{{cstr(k)}, '{pref['_preferred'][0]}'}},")
    out.append("};")
    out.append(f"const size_t kHourPreferenceCount = {len(hkeys)};")
    out.append("")

    lm = sup("languageMatching.json")["languageMatching"]["written-new"]["languageMatch"]
    # Only pairs close enough to count as a good match (distance 10 or less) matter to Match.
    close = [m for m in lm if "*" not in m["_desired"] and "*" not in m["_supported"]
             and "-" not in m["_desired"] and "-" not in m["_supported"]
             and int(m["_distance"]) <= 10]
    out.append(f"// {len(close)} pairs of distinct languages that match closely.")
    out.append("const LanguageMatch kLanguageMatches[] = {")
    for m in close:
        out.append(f"    {{{cstr(m['_desired'])}, {cstr(m['_supported'])}, {int(m['_distance'])}, "
                   f"{'true' if m.get('_oneway') else 'false'}}},")
    out.append("};")
    out.append(f"const size_t kLanguageMatchCount = {len(close)};")
    out.append("")

    nl = emit_locales(out, data, parents)
    out.append("}  // namespace kivo::i18n::tables")
    out.append("")
    stats = (f"cardinal {nc[0]} tags / {nc[1]} sets, ordinal {no[0]} / {no[1]}, "
             f"{len(parents)} parents, {len(keys)} week keys, {len(hkeys)} hour keys, "
             f"{len(close)} language matches, {nl[0]} locale records, {nl[1]} values, "
             f"{nl[2]} strings")
    return "\n".join(out), stats


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--data", help="folder with the unpacked packages as core/ and numbers/")
    ap.add_argument("--out", default=os.path.join(os.path.dirname(__file__), "..", "..",
                                                  "kivo", "i18n", "tables.cpp"))
    args = ap.parse_args()
    if args.data:
        text, stats = generate(args.data)
    else:
        with tempfile.TemporaryDirectory() as tmp:
            fetch(tmp)
            text, stats = generate(tmp)
    with open(args.out, "w", encoding="utf-8") as f:
        f.write(text)
    print(stats)


if __name__ == "__main__":
    main()
