#!/usr/bin/env python3
"""Writes the published icons that the product embeds, from the npm packages of their sets.

Outline icons come from lucide-static at LUCIDE_VERSION; publisher logos from simple-icons at
SIMPLE_ICONS_VERSION. Without --data the script fetches both packages with `npm pack` into a
temporary folder (nothing is installed in the repository); with --data DIR it reads DIR/lucide
and DIR/simple-icons, the unpacked packages. Each icon file is copied byte for byte, beside the
set's own licence text and a source note, into internal/icons/sets. Running the script again at
the same versions rewrites the same bytes; run it only to move to other releases.

The sidebar glyphs and the Prism ML mark are the product's own drawings (neither set has them):
the script leaves those files alone and says so in the source notes.

    tools/icons/generate.py [--data DIR] [--out internal/icons/sets]
"""
import argparse
import os
import subprocess
import sys
import tarfile
import tempfile

LUCIDE_VERSION = "1.87.0"
SIMPLE_ICONS_VERSION = "16.37.0"

# The outline icons the product draws, by their names in the Lucide set.
LUCIDE_ICONS = [
    "type", "image", "video", "audio-lines", "file-text", "list-end", "corner-down-right",
    "trash", "pencil", "rotate-ccw", "check", "arrow-up", "ellipsis", "minus", "square", "copy",
    "x", "plus", "boxes", "chevron-down", "archive", "archive-restore", "pin", "folder",
]

# Publisher logos taken from Simple Icons: our file name, then the set's slug.
BRAND_ICONS = [("google", "google"), ("huggingface", "huggingface"), ("qwen", "qwen")]

# Files of the sets that are drawn here, not taken from a published set.
OWN_ICONS = ["sidebar/toggle.svg", "sidebar/new-chat.svg", "sidebar/models.svg",
             "sidebar/settings.svg"]
OWN_BRANDS = ["brands/prism.svg"]


def fetch(dest):
    for pkg, version, sub in (("lucide-static", LUCIDE_VERSION, "lucide"),
                              ("simple-icons", SIMPLE_ICONS_VERSION, "simple-icons")):
        out = subprocess.run(["npm", "pack", "--silent", f"{pkg}@{version}"], cwd=dest,
                             check=True, capture_output=True, text=True).stdout.split()[-1]
        with tarfile.open(os.path.join(dest, out)) as tar:
            # The "data" filter refuses links and paths that leave the folder.
            tar.extractall(os.path.join(dest, sub + ".tmp"), filter="data")
        os.rename(os.path.join(dest, sub + ".tmp", "package"), os.path.join(dest, sub))


def read(*path):
    with open(os.path.join(*path), "rb") as f:
        return f.read()


def write(path, data):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(data)


def check_version(package_dir, want):
    import json
    got = json.loads(read(package_dir, "package.json"))["version"]
    if got != want:
        sys.exit(f"generate: {package_dir} holds version {got}, not {want}")


def source_note(title, lines):
    return ("# " + title + "\n\n" + "\n".join(lines) + "\n").encode("utf-8")


def generate(data, out):
    lucide = os.path.join(data, "lucide")
    simple = os.path.join(data, "simple-icons")
    check_version(lucide, LUCIDE_VERSION)
    check_version(simple, SIMPLE_ICONS_VERSION)

    icon_set = os.path.join(out, "icon")
    for name in LUCIDE_ICONS:
        write(os.path.join(icon_set, "lucide", name + ".svg"), read(lucide, "icons", name + ".svg"))
    write(os.path.join(icon_set, "lucide", "LICENSE"), read(lucide, "LICENSE"))
    write(os.path.join(icon_set, "SOURCE.md"), source_note("Sources of the icon set", [
        f"- `lucide/`: the files named below, copied byte for byte from the npm package",
        f"  lucide-static {LUCIDE_VERSION} (folder `icons/`), under the ISC licence whose text is",
        f"  `lucide/LICENSE` (copied from the same package):",
        "  " + ", ".join(n + ".svg" for n in LUCIDE_ICONS) + ".",
        "- `sidebar/`: the product's own glyphs, drawn in the same style (24 by 24, stroked in the",
        "  current colour at width 2 with round caps and joins); not taken from any set:",
        "  " + ", ".join(os.path.basename(p) for p in OWN_ICONS) + ".",
        "",
        "Written by tools/icons/generate.py, except the `sidebar/` files, which it leaves alone.",
    ]))

    brand_set = os.path.join(out, "brand")
    for ours, slug in BRAND_ICONS:
        write(os.path.join(brand_set, "brands", ours + ".svg"), read(simple, "icons", slug + ".svg"))
    write(os.path.join(brand_set, "LICENSE.md"), read(simple, "LICENSE.md"))
    write(os.path.join(brand_set, "SOURCE.md"), source_note("Sources of the brand set", [
        f"- `brands/google.svg`, `brands/huggingface.svg`, `brands/qwen.svg`: copied byte for byte",
        f"  from the npm package simple-icons {SIMPLE_ICONS_VERSION} (folder `icons/`, slugs "
        + ", ".join(s for _, s in BRAND_ICONS) + "),",
        "  released under CC0 1.0, whose text is `LICENSE.md` (copied from the same package). The",
        "  marks remain trademarks of their owners; they are shown only to name a model's publisher.",
        "- `brands/prism.svg`: the Prism ML mark is not in that set; it is a monochrome drawing of our",
        "  own (a cropped 37 by 30 view box), left alone by the script.",
        "",
        "Written by tools/icons/generate.py, except `brands/prism.svg`.",
    ]))


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--data", help="folder with the unpacked packages (lucide, simple-icons)")
    ap.add_argument("--out", default=os.path.join(os.path.dirname(__file__), "..", "..",
                                                  "internal", "icons", "sets"))
    args = ap.parse_args()
    if args.data:
        generate(args.data, args.out)
        return
    with tempfile.TemporaryDirectory() as tmp:
        fetch(tmp)
        generate(tmp, args.out)


if __name__ == "__main__":
    main()
