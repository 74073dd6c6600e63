#!/usr/bin/env python3
"""Fills the SHA-256 digests of internal/pinned/downloads.json from the publishers' listings.

Nothing is downloaded: the release service lists each asset of a release with its digest
("sha256:<hex>"), and the model hub lists each file of a repository at a revision with the
SHA-256 of its stored (LFS) content. Every file the data names must be listed with a SHA-256,
and a digest already pinned must equal the listed one; otherwise nothing is written and the
problems are printed. A release build is pinned by running this once and committing the file;
scripts/run pins a copy in its build folder. Each digest filled is printed ("pinned NAME DIGEST").

    tools/pin_downloads/pin_downloads.py [--data FILE] [--release-api URL] [--hub-api URL]
                                         [--timeout SECONDS]

The release service is asked at --release-api (default https://api.github.com), the model hub
at --hub-api (default: the data's model_hub). GITHUB_TOKEN and HF_TOKEN, when set, are sent as
bearer tokens (for rate limits and gated repositories). --timeout bounds each request
(default 60 s).
"""
import argparse
import json
import os
import re
import sys
import tempfile
import urllib.error
import urllib.parse
import urllib.request

HEX64 = re.compile(r"^[0-9a-f]{64}$")
DEFAULT_DATA = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "internal",
                            "pinned", "downloads.json")


class Problem(Exception):
    pass


TIMEOUT = 60.0


def get_json(url, token_env):
    """The decoded JSON at `url` and the address of the next page (from a Link header), if any."""
    request = urllib.request.Request(url, headers={"Accept": "application/json",
                                                   "User-Agent": "murlo-pin-downloads"})
    token = os.environ.get(token_env)
    if token:
        request.add_header("Authorization", "Bearer " + token)
    try:
        with urllib.request.urlopen(request, timeout=TIMEOUT) as response:
            body = json.load(response)
            next_page = None
            for link in response.headers.get_all("Link") or []:
                for part in link.split(","):
                    m = re.match(r'\s*<([^>]*)>\s*;.*\brel="?next"?', part)
                    if m:
                        next_page = urllib.parse.urljoin(url, m.group(1))
            return body, next_page
    except urllib.error.HTTPError as e:
        raise Problem(f"{url}: HTTP {e.code}") from None
    except (urllib.error.URLError, OSError) as e:
        raise Problem(f"{url}: {getattr(e, 'reason', e)}") from None
    except ValueError as e:
        raise Problem(f"{url}: not JSON: {e}") from None


def release_digests(api, repo, tag):
    """File name -> listed digest text (or None) of every asset of the release."""
    url = f"{api}/repos/{repo}/releases/tags/{urllib.parse.quote(tag, safe='')}"
    release, _ = get_json(url, "GITHUB_TOKEN")
    if not isinstance(release, dict) or not isinstance(release.get("assets"), list):
        raise Problem(f"{url}: no asset list")
    return {a.get("name"): a.get("digest") for a in release["assets"] if isinstance(a, dict)}


def hub_digests(api, repo, revision):
    """File path -> SHA-256 of the stored content (or None when not stored in LFS) of every file
    of the repository at the revision, following the listing's pages."""
    url = f"{api}/api/models/{repo}/tree/{urllib.parse.quote(revision, safe='')}"
    files = {}
    while url:
        page, url_next = get_json(url, "HF_TOKEN")
        if not isinstance(page, list):
            raise Problem(f"{url}: not a file listing")
        for entry in page:
            if isinstance(entry, dict) and entry.get("type") == "file":
                lfs = entry.get("lfs")
                files[entry.get("path")] = lfs.get("oid") if isinstance(lfs, dict) else None
        url = url_next
    return files


def fill(files, listed, where, kind, problems, filled):
    """Sets each of `files` (name -> pinned digest) from `listed`, collecting problems and the
    names of the digests it filled."""
    for name, pinned in files.items():
        if name not in listed:
            problems.append(f"{where} has no {kind} {name}")
            continue
        digest = listed[name]
        if kind == "asset":
            digest = digest[len("sha256:"):] if isinstance(digest, str) and digest.startswith("sha256:") else None
        if not isinstance(digest, str) or not HEX64.match(digest):
            problems.append(f"{where} lists no SHA-256 for {name}")
            continue
        if pinned and pinned != digest:
            problems.append(f"{name}: pinned {pinned}, but {where} lists {digest}")
            continue
        if not pinned:
            filled.append((name, digest))
        files[name] = digest


def pin(data, release_api, hub_api, filled=None):
    """Fills `data` in place; returns the problems found (nothing should be written if any).
    The (name, digest) of each digest filled is appended to `filled`."""
    problems = []
    filled = [] if filled is None else filled
    release = data["release"]
    where = f"release {release['tag']} of {release['repo']}"
    try:
        listed = release_digests(release_api, release["repo"], release["tag"])
        fill(release["assets"], listed, where, "asset", problems, filled)
    except Problem as e:
        problems.append(str(e))
    for model in data["models"]:
        where = f"{model['repo']} at {model['revision']}"
        try:
            listed = hub_digests(hub_api, model["repo"], model["revision"])
            fill(model["files"], listed, where, "file", problems, filled)
        except Problem as e:
            problems.append(str(e))
    return problems


def write_atomically(path, data):
    folder = os.path.dirname(os.path.abspath(path))
    fd, tmp = tempfile.mkstemp(dir=folder, prefix=".downloads-")
    try:
        os.chmod(tmp, os.stat(path).st_mode & 0o777)
        with os.fdopen(fd, "w") as f:
            json.dump(data, f, indent=2)
            f.write("\n")
        os.replace(tmp, path)
    except BaseException:
        os.unlink(tmp)
        raise


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--data", default=DEFAULT_DATA)
    parser.add_argument("--release-api", default="https://api.github.com")
    parser.add_argument("--hub-api", default=None)
    parser.add_argument("--timeout", type=float, default=60.0)
    args = parser.parse_args(argv)
    global TIMEOUT
    TIMEOUT = args.timeout
    with open(args.data) as f:
        data = json.load(f)
    hub_api = (args.hub_api or data["model_hub"]).rstrip("/")
    filled = []
    problems = pin(data, args.release_api.rstrip("/"), hub_api, filled)
    if problems:
        for p in problems:
            print(f"pin_downloads: {p}", file=sys.stderr)
        print(f"pin_downloads: {args.data} is left as it was", file=sys.stderr)
        return 1
    write_atomically(args.data, data)
    for name, digest in filled:
        print(f"pinned {name} {digest}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
