#!/usr/bin/env python3
"""The Windows program's window as the X display shows it, on both ways of drawing.

Under Xvfb, in a Wine prefix with the settings scripts/run gives its own (made by
cmake/wine-display-prefix.sh), murlo.exe is started as scripts/run starts it, once drawing on
the GPU (the default) and once with KIVO_GPU=0. For each, a first run with -capture writes the
program's own picture of its window and quits; a second run on the same data folder stays open,
and the display's pixels (xwd of the root window) where the X server has the window must match
that picture: the same size, so that nothing of the window (its title bar at the top) is cut
off and no frame is added around it, and the same content within the difference the GPU and the
CPU rasteriser leave between each other, so that a black window fails. The display is read until
it shows the picture or three minutes have passed; the screen pictures are written beside the
captures (screen.png, the window; root.png, the whole display) for a person to look at.

Exits 77 (skipped) where Xvfb, xwd or xwininfo is missing.
"""
import argparse
import fcntl
import os
import re
import shutil
import struct
import subprocess
import sys
import time
import zlib

# The window is read at most this long after the program started; it normally matches within
# seconds. Only a fault (a black or cut window) runs into it.
DEADLINE_S = 180
# Within the difference the GPU renderer and the CPU rasteriser leave between each other (their
# anti-aliasing differs): a mean channel difference of at most 1 and at most one pixel in 500
# off by more than 24.
FAR = 24


def read_png(path):
    """Width, height and RGBA bytes of an 8-bit RGBA or RGB PNG without interlacing."""
    data = open(path, "rb").read()
    if data[:8] != b"\x89PNG\r\n\x1a\n":
        raise ValueError(f"{path} is no PNG")
    pos, idat, header = 8, bytearray(), None
    while pos < len(data):
        n, kind = struct.unpack(">I4s", data[pos:pos + 8])
        body = data[pos + 8:pos + 8 + n]
        pos += 12 + n
        if kind == b"IHDR":
            header = struct.unpack(">IIBBBBB", body)
        elif kind == b"IDAT":
            idat += body
        elif kind == b"IEND":
            break
    w, h, depth, colour, _, _, interlace = header
    if depth != 8 or colour not in (2, 6) or interlace != 0:
        raise ValueError(f"{path}: unsupported PNG (depth {depth}, colour type {colour}, interlace {interlace})")
    bpp = 4 if colour == 6 else 3
    raw = zlib.decompress(bytes(idat))
    stride = w * bpp
    out = bytearray(h * stride)
    prev = bytes(stride)
    low7 = int.from_bytes(b"\x7f" * stride, "little")
    high = int.from_bytes(b"\x80" * stride, "little")
    for y in range(h):
        f = raw[y * (stride + 1)]
        line = raw[y * (stride + 1) + 1:(y + 1) * (stride + 1)]
        if f == 2:  # up: a byte-wise sum of two rows, done on them as whole numbers without carries
            a, b = int.from_bytes(line, "little"), int.from_bytes(prev, "little")
            line = (((a & low7) + (b & low7)) ^ ((a ^ b) & high)).to_bytes(stride, "little")
        elif f != 0:
            line = bytearray(line)
            for i in range(stride):
                left = line[i - bpp] if i >= bpp else 0
                up = prev[i]
                corner = prev[i - bpp] if i >= bpp else 0
                if f == 1:
                    line[i] = (line[i] + left) & 255
                elif f == 3:
                    line[i] = (line[i] + (left + up) // 2) & 255
                else:
                    p = left + up - corner
                    pa, pb, pc = abs(p - left), abs(p - up), abs(p - corner)
                    line[i] = (line[i] + (left if pa <= pb and pa <= pc else up if pb <= pc else corner)) & 255
            line = bytes(line)
        out[y * stride:(y + 1) * stride] = line
        prev = line
    if bpp == 3:
        rgba = bytearray(w * h * 4)
        rgba[0::4], rgba[1::4], rgba[2::4] = out[0::3], out[1::3], out[2::3]
        rgba[3::4] = b"\xff" * (w * h)
        out = rgba
    return w, h, bytes(out)


def write_png(path, w, h, rgb):
    raw = b"".join(b"\x00" + rgb[y * w * 3:(y + 1) * w * 3] for y in range(h))

    def chunk(kind, body):
        return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body))

    with open(path, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", w, h, 8, 2, 0, 0, 0)) +
                chunk(b"IDAT", zlib.compress(raw, 1)) + chunk(b"IEND", b""))


def grab_root(display):
    """The whole display as width, height and RGB bytes, read by xwd."""
    data = subprocess.run(["xwd", "-root", "-silent", "-display", display], check=True,
                          stdout=subprocess.PIPE).stdout
    h = struct.unpack(">25I", data[:100])
    (header_size, _, _, _, w, ht, _, byte_order, _, _, _, bits, line, _, rmask, gmask, bmask, _, _, ncolours) = h[:20]
    if bits not in (24, 32):
        raise ValueError(f"xwd gave {bits} bits per pixel")
    px = data[header_size + ncolours * 12:]
    step = bits // 8
    order = "little" if byte_order == 0 else "big"
    shifts = [(m & -m).bit_length() - 1 for m in (rmask, gmask, bmask)]
    out = bytearray(w * ht * 3)
    if order == "little" and (rmask, gmask, bmask) == (0xFF0000, 0xFF00, 0xFF):
        for y in range(ht):  # B, G, R (and a fourth byte) per pixel: a slice per channel
            row = px[y * line:y * line + w * step]
            o = out[y * w * 3:(y + 1) * w * 3]
            o[0::3], o[1::3], o[2::3] = row[2::step], row[1::step], row[0::step]
            out[y * w * 3:(y + 1) * w * 3] = o
    else:
        for y in range(ht):
            for x in range(w):
                v = int.from_bytes(px[y * line + x * step:y * line + (x + 1) * step], order)
                out[(y * w + x) * 3:(y * w + x) * 3 + 3] = bytes((v >> s) & 255 for s in shifts)
    return w, ht, bytes(out)


def crop(root, x, y, w, h):
    rw, rh, rgb = root
    x0, y0, x1, y1 = max(x, 0), max(y, 0), min(x + w, rw), min(y + h, rh)
    if x1 <= x0 or y1 <= y0:
        return 0, 0, b""
    return x1 - x0, y1 - y0, b"".join(rgb[(r * rw + x0) * 3:(r * rw + x1) * 3] for r in range(y0, y1))


def difference(screen, capture, rows=None):
    """Mean channel difference, and pixels off by more than FAR, of the screen's RGB against the
    capture's RGBA over the given rows (all by default)."""
    w, h, rgb = screen
    _, _, rgba = capture
    rows = range(h) if rows is None else rows
    total, far, n = 0, 0, 0
    for y in rows:
        a = rgb[y * w * 3:(y + 1) * w * 3]
        b = bytearray(w * 3)
        b[0::3], b[1::3], b[2::3] = rgba[y * w * 4:(y + 1) * w * 4:4], rgba[y * w * 4 + 1:(y + 1) * w * 4:4], \
            rgba[y * w * 4 + 2:(y + 1) * w * 4:4]
        n += w
        if a == b:
            continue
        for x in range(w):
            d = max(abs(a[3 * x] - b[3 * x]), abs(a[3 * x + 1] - b[3 * x + 1]), abs(a[3 * x + 2] - b[3 * x + 2]))
            total += d
            if d > FAR:
                far += 1
    return total / max(n, 1), far, n


def agrees(mean, far, n):
    return mean <= 1.0 and far <= n // 500


def window_geometry(display, name):
    """x, y, width and height of the viewable top-level window with this name, or None."""
    r = subprocess.run(["xwininfo", "-display", display, "-name", name], stdout=subprocess.PIPE,
                       stderr=subprocess.DEVNULL, text=True)
    if r.returncode != 0 or "IsViewable" not in r.stdout:
        return None
    field = {k: int(v) for k, v in re.findall(r"^\s*(Absolute upper-left [XY]|Width|Height):\s*(-?\d+)", r.stdout, re.M)}
    return field["Absolute upper-left X"], field["Absolute upper-left Y"], field["Width"], field["Height"]


class Session:
    """Xvfb and the Wine session of the prefix, both stopped by close."""

    def __init__(self, cmake_dir, prefix):
        self.cmake_dir = cmake_dir
        self.env = dict(os.environ, WINEPREFIX=prefix, WINEARCH="win64", WINEDEBUG="-all",
                        WINEDLLOVERRIDES="mscoree,mshtml=;winedbg.exe=d")
        self.env.pop("KIVO_GPU", None)
        self.env.pop("DISPLAY", None)
        subprocess.run([os.path.join(cmake_dir, "wine-display-prefix.sh"), prefix], env=self.env, check=True)
        # A session left by a program that was killed would still draw on its old display.
        self.wineserver("-k")
        self.wineserver("-w")
        read, write = os.pipe()
        self.xvfb = subprocess.Popen(["Xvfb", "-displayfd", str(write), "-screen", "0", "1280x1024x24",
                                      "-nolisten", "tcp", "-noreset"], pass_fds=(write,),
                                     stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(write)
        with os.fdopen(read) as f:
            number = f.readline().strip()  # written once the server accepts connections
        if not number:
            raise RuntimeError("Xvfb did not start")
        self.display = ":" + number
        self.env["DISPLAY"] = self.display

    def wineserver(self, flag):
        subprocess.run(["wineserver", flag], env=self.env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL)

    def murlo(self, exe, args, extra_env, **kw):
        env = dict(self.env, **extra_env)
        return subprocess.Popen([os.path.join(self.cmake_dir, "wine-run.sh"), exe] + args, env=env,
                                stdin=subprocess.DEVNULL, **kw)

    def close(self):
        self.wineserver("-k")
        self.wineserver("-w")
        self.xvfb.kill()
        self.xvfb.wait()


def check_path(session, exe, work, name, extra_env):
    """Returns the failure text of one way of drawing, or None."""
    folder = os.path.join(work, name)
    shutil.rmtree(folder, ignore_errors=True)
    os.makedirs(folder)
    data, capture_path = os.path.join(folder, "data"), os.path.join(folder, "capture.png")

    began = time.monotonic()
    first = session.murlo(exe, ["-data", data, "-capture", capture_path], extra_env,
                          stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    said, _ = first.communicate(timeout=300)
    if first.returncode != 0 or "Native window verified: " not in said:
        return f"the capture run exited with {first.returncode}:\n{said}"
    capture = read_png(capture_path)
    cw, ch, _ = capture
    captured = time.monotonic() - began

    log = open(os.path.join(folder, "program.log"), "w")
    second = session.murlo(exe, ["-data", data], extra_env, stdout=log, stderr=subprocess.STDOUT)
    start = time.monotonic()
    last = "the window never appeared on the display"
    try:
        while time.monotonic() - start < DEADLINE_S:
            if second.poll() is not None:
                return f"the program exited with {second.returncode} (see {log.name})"
            geometry = window_geometry(session.display, "Murlo")
            if geometry is None:
                time.sleep(0.2)  # the pace of the polling, not a wait for anything
                continue
            x, y, w, h = geometry
            root = grab_root(session.display)
            screen = crop(root, x, y, w, h)
            write_png(os.path.join(folder, "screen.png"), *screen)
            write_png(os.path.join(folder, "root.png"), *root)
            if (w, h) != (cw, ch) or screen[:2] != (cw, ch):
                last = (f"the window on the display is {w}x{h} at ({x}, {y}), the program's picture of it {cw}x{ch}")
                time.sleep(0.2)
                continue
            # The title bar first (the top rows hold the window's title and its controls), and
            # the whole window once that agrees.
            title = difference(screen, capture, range(min(36, ch)))
            whole = difference(screen, capture) if agrees(*title) else None
            if whole and agrees(*whole):
                print(f"{name}: the display shows the window's {cw}x{ch} picture at ({x}, {y}): "
                      f"mean difference {whole[0]:.3f}, {whole[1]} pixels off by more than {FAR}; "
                      f"title bar: mean {title[0]:.3f}, {title[1]} off (the capture took {captured:.1f} s, "
                      f"the display showed the window {time.monotonic() - start:.1f} s after the second start)")
                return None
            last = (f"the display differs from the program's picture: title bar mean {title[0]:.3f}, "
                    f"{title[1]} of {title[2]} pixels off by more than {FAR}")
            if agrees(*title):
                last += f"; whole window mean {whole[0]:.3f}, {whole[1]} of {whole[2]} off"
        return f"after {DEADLINE_S} s, {last} (pictures in {folder})"
    finally:
        session.wineserver("-k")
        second.wait()
        log.close()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--exe", required=True)
    parser.add_argument("--cmake-dir", required=True)
    parser.add_argument("--work", required=True)
    o = parser.parse_args()
    missing = [t for t in ("Xvfb", "xwd", "xwininfo", "wineserver") if shutil.which(t) is None]
    if missing:
        print("skipped: " + ", ".join(missing) + " not installed (scripts/setup-windows installs them)")
        return 77
    cache = os.environ.get("XDG_CACHE_HOME") or os.path.join(os.path.expanduser("~"), ".cache")
    prefix = os.environ.get("MURLO_GPU_WINEPREFIX") or os.path.join(cache, "murlo", "wineprefix-gpu")
    os.makedirs(os.path.dirname(prefix), exist_ok=True)
    os.makedirs(o.work, exist_ok=True)
    # The prefix is the one the Direct3D test programs use (cmake/wine-gpu-run.sh): one at a time.
    with open(prefix + ".lock", "w") as lock:
        fcntl.flock(lock, fcntl.LOCK_EX)
        session = Session(o.cmake_dir, prefix)
        failures = []
        try:
            for name, extra in (("gpu", {}), ("cpu", {"KIVO_GPU": "0"})):
                failure = check_path(session, o.exe, o.work, name, extra)
                if failure:
                    failures.append(f"{name}: {failure}")
        finally:
            session.close()
    for f in failures:
        print(f, file=sys.stderr)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
