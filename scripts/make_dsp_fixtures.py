#!/usr/bin/env python3
"""Writes the reference values of the signal-processing tests into tests/fixtures/dsp/.

Development only: creates .venv-dsp (ignored by git), installs numpy and scipy from PyPI into it
and re-runs itself there. CI never runs this; it reads the committed fixture files.

Each fixture file holds one array per line: a name, the element count, then the values
("name count v0 v1 ..."), written with 17 significant digits.
"""
import os
import subprocess
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
VENV = os.path.join(ROOT, ".venv-dsp")
OUT = os.path.join(ROOT, "tests", "fixtures", "dsp")


def ensure_venv():
    python = os.path.join(VENV, "bin", "python")
    if os.path.abspath(sys.prefix) == os.path.abspath(VENV):
        return
    if not os.path.exists(python):
        subprocess.check_call([sys.executable, "-m", "venv", VENV])
        subprocess.check_call([python, "-m", "pip", "install", "-q", "numpy", "scipy"])
    os.execv(python, [python] + sys.argv)


class Writer:
    def __init__(self, name):
        self.path = os.path.join(OUT, name)
        self.lines = []

    def put(self, key, values):
        import numpy as np

        flat = np.asarray(values, dtype=float).ravel()
        self.lines.append(key + " " + str(flat.size) + "".join(" %.17g" % v for v in flat))

    def close(self):
        with open(self.path, "w") as f:
            f.write("\n".join(self.lines) + "\n")


def filters():
    import numpy as np
    from scipy import signal

    w = Writer("filters.txt")
    probes = np.array([0.3, 1.0, 5.0, 10.0, 40.0, 40.05, 50.0, 58.0, 59.5, 60.0, 61.7, 62.0])
    designs = {
        "bp_250_1_50": signal.butter(4, [1.0, 50.0], btype="bandpass", fs=250.0, output="sos"),
        "bp_125_1_62.3": signal.butter(4, [1.0, 62.3], btype="bandpass", fs=125.0, output="sos"),
        "bp_250_40_40.1": signal.butter(4, [40.0, 40.1], btype="bandpass", fs=250.0, output="sos"),
        "bs_125_58_61.7": signal.butter(3, [58.0, 61.7], btype="bandstop", fs=125.0, output="sos"),
    }
    b, a = signal.iirnotch(60.0, 18.0, fs=250.0)
    designs["notch_250"] = signal.tf2sos(b, a)
    for name, sos in designs.items():
        fs = 125.0 if "_125_" in name else 250.0
        f = probes[probes < fs / 2]
        _, h = signal.sosfreqz(sos, worN=f, fs=fs)
        w.put(name + ".freqs", f)
        w.put(name + ".re", h.real)
        w.put(name + ".im", h.imag)
    w.put("notch_250.sos", designs["notch_250"])

    # Streaming and zero-phase references: band-pass 1-50 Hz then the 60 Hz notch at 250 Hz, on
    # two channels sitting at large DC offsets, as raw board blocks do.
    rng = np.random.default_rng(20240611)
    n = 400
    t = np.arange(n) / 250.0
    x = np.vstack([
        31000.0 + 40.0 * np.sin(2 * np.pi * 10.0 * t) + 15.0 * np.sin(2 * np.pi * 60.0 * t)
        + 5.0 * rng.standard_normal(n),
        -18500.0 + 25.0 * np.sin(2 * np.pi * 3.0 * t) + 5.0 * rng.standard_normal(n),
    ])
    sos = np.vstack([designs["bp_250_1_50"], designs["notch_250"]])
    zi = signal.sosfilt_zi(sos)
    causal = np.vstack([signal.sosfilt(sos, row, zi=zi * row[0])[0] for row in x])
    w.put("stream.input", x)
    w.put("stream.output", causal)
    edge = 3 * (2 * len(sos) + 1)
    w.put("zero_phase.output", signal.sosfiltfilt(sos, x, axis=1, padtype="odd", padlen=edge))
    short = x[:, :20]
    w.put("zero_phase.short_input", short)
    w.put("zero_phase.short_output", signal.sosfilt(sos, short, axis=1))
    w.close()


def spectra():
    import numpy as np

    w = Writer("amplitude.txt")
    rng = np.random.default_rng(7)

    def amplitude(x, n):
        seg = x[:, -n:] - x[:, -n:].mean(axis=1, keepdims=True)
        win = np.hanning(n)
        return np.abs(np.fft.rfft(seg * win, axis=1)) * 2.0 / win.sum()

    def band_power(x, fs, n, bands):
        seg = x[:, -n:] - x[:, -n:].mean(axis=1, keepdims=True)
        win = np.hanning(n)
        p = np.abs(np.fft.rfft(seg * win, axis=1)) ** 2 / max(1e-12, fs * np.sum(win ** 2))
        if p.shape[1] > 2:
            p[:, 1:-1] *= 2.0
        freqs = np.fft.rfftfreq(n, 1.0 / fs)
        out = []
        for lo, hi in bands:
            lo = max(0.0, lo)
            hi = min(hi, fs / 2.0 - 1e-9)
            mask = (freqs >= lo) & (freqs < hi)
            out.append(float(np.nanmean(p[:, mask])) if hi > lo and mask.any() else 0.0)
        return out

    bands = [(0.5, 4.0), (4.0, 8.0), (8.0, 13.0), (13.0, 32.0), (32.0, 100.0)]
    cases = [("s250_1000", 250.0, 1300, 1000), ("s125_500", 125.0, 500, 500),
             ("s125_625", 125.0, 625, 625), ("s250_15", 250.0, 15, 1000)]
    for name, fs, cols, nwin in cases:
        t = np.arange(cols) / fs
        x = np.vstack([
            20000.0 + 10.0 * np.sin(2 * np.pi * 10.0 * t) + 3.0 * rng.standard_normal(cols),
            -900.0 + 4.0 * np.sin(2 * np.pi * 22.5 * t) + 3.0 * rng.standard_normal(cols),
            2.0 * rng.standard_normal(cols),
        ])
        n = max(8, min(nwin, cols))
        w.put(name + ".input", x)
        w.put(name + ".amplitude", amplitude(x, n))
        if cols >= 16:
            w.put(name + ".band_power", band_power(x, fs, max(16, min(nwin, cols)), bands))
    values = np.concatenate([rng.normal(-20.0, 15.0, 97), [55.0, -130.0, 3.0]])
    w.put("percentile.values", values)
    w.put("percentile.q5_95_98", [np.percentile(values, q) for q in (5, 95, 98)])
    w.close()


def head_map():
    import numpy as np

    w = Writer("heatmap.txt")
    stops = np.array([(0, 0, 128), (0, 160, 255), (0, 210, 120), (255, 230, 0), (220, 0, 0)],
                     dtype=float)

    def ramp(norm):
        norm = np.clip(norm, 0.0, 1.0)
        s = norm * (len(stops) - 1)
        i = np.minimum(np.floor(s).astype(int), len(stops) - 2)
        f = (s - i)[..., None]
        return np.clip((1 - f) * stops[i] + f * stops[i + 1], 0, 255).astype(np.uint8)

    norms = np.array([-0.5, 0.0, 0.07, 0.125, 0.3, 0.5, 0.61, 0.75, 0.999, 1.0, 1.7])
    w.put("colours.norm", norms)
    w.put("colours.rgb", ramp(norms))

    positions = {19: (-0.26, -0.82), 20: (0.0, -0.86), 11: (0.0, 0.02), 4: (-0.72, 0.55),
                 7: (0.36, 0.46)}

    def node_pos(xy):
        r = np.hypot(*xy)
        return (xy[0] * 0.9 / r, xy[1] * 0.9 / r) if r > 0.9 else xy

    nodes = [19, 20, 11, 4, 7]
    vals = np.array([12.0, 30.5, -4.0, 8.25, 17.0])
    g = 41
    xs = np.linspace(-1.0, 1.0, g)
    X, Y = np.meshgrid(xs, xs, indexing="ij")
    R = np.hypot(X, Y)
    num = np.zeros_like(X)
    den = np.zeros_like(X)
    dmin = np.full_like(X, np.inf)
    nearest = np.zeros_like(X)
    for node, v in zip(nodes, vals):
        nx, ny = node_pos(positions[node])
        d2 = (X - nx) ** 2 + (Y - ny) ** 2
        wgt = 1.0 / (d2 + 0.0001) ** (3.2 / 2)
        num += wgt * v
        den += wgt
        d = np.sqrt(d2)
        closer = d < dmin
        nearest[closer] = v
        dmin[closer] = d[closer]
    grid = num / np.maximum(den, 1e-12)
    grid[dmin <= 0.035] = nearest[dmin <= 0.035]
    grid[R > 1.0] = np.nan
    w.put("grid.nodes", nodes)
    w.put("grid.values", vals)
    w.put("grid.value", grid)

    rng = np.random.default_rng(3)
    fs = 125.0
    x = np.vstack([30.0 * rng.standard_normal(400), 5.0 + rng.standard_normal(400)])
    win = 62
    k = x.shape[1] // win
    tail = x[:, x.shape[1] - k * win:].reshape(2, k, win)
    w.put("rms125.input", x)
    # Each window about its own mean: row 1 rides on a 5 uV offset that is not amplitude.
    tail = tail - tail.mean(axis=2, keepdims=True)
    w.put("rms125.value", np.sqrt(np.mean(tail ** 2, axis=2)).max(axis=1))
    w.close()


def main():
    ensure_venv()
    os.makedirs(OUT, exist_ok=True)
    filters()
    spectra()
    head_map()
    print("fixtures written to", OUT)


if __name__ == "__main__":
    main()
