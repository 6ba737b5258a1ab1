#!/usr/bin/env python3
"""The analysis written again from docs/analysis.md alone, in a different way
(breadth-first labelling with unwrapped coordinates, windows and boxes
counted from numpy's cumulative sums), and compared with what
`vicsek-szalay-run --analyse` prints for saved fields: final states of the
default world at several thresholds, and random fields below, near and above
the percolation threshold, one of them wrapping round the torus, and the
ensemble line of a small sweep from its runs' saved states. Every figure
must agree at the decimals the runner prints.

    analysis_reproduction.py RUNNER
"""
import math
import os
import subprocess
import sys
import tempfile
from collections import deque

import numpy as np

def read_pbm(path):
    data = open(path, 'rb').read()
    magic = data[:2]; i = 2
    def tok():
        nonlocal i
        while True:
            while data[i:i+1].isspace(): i += 1
            if data[i:i+1] == b'#':
                while data[i:i+1] != b'\n': i += 1
                continue
            break
        j = i
        while not data[j:j+1].isspace(): j += 1
        t = data[i:j]; i = j; return t
    w = int(tok()); h = int(tok())
    if magic == b'P4':
        i += 1
        rowbytes = (w + 7) // 8
        a = np.frombuffer(data[i:i + rowbytes * h], dtype=np.uint8).reshape(h, rowbytes)
        bits = np.unpackbits(a, axis=1)[:, :w]
        return bits.astype(np.uint8)
    vals = [c for c in data[i:].decode() if c in '01']
    return np.array([int(c) for c in vals[:w*h]], dtype=np.uint8).reshape(h, w)

def write_pbm(path, m):
    h, w = m.shape
    with open(path, 'w') as f:
        f.write(f"P1\n{w} {h}\n")
        for r in range(h): f.write(' '.join(str(int(v)) for v in m[r]) + "\n")

def clusters(m):
    R, C = m.shape
    seen = -np.ones((R, C), dtype=np.int64)
    ux = {}; out = []
    for start in range(R * C):
        y0, x0 = divmod(start, C)
        if not m[y0, x0] or seen[y0, x0] >= 0: continue
        k = len(out); cells = []; wx = wy = False
        seen[y0, x0] = k; ux[(y0, x0)] = (x0, y0); q = deque([(x0, y0)]); cells.append((x0, y0))
        while q:
            x, y = q.popleft()
            for dy in (-1, 0, 1):
                for dx in (-1, 0, 1):
                    if dx == 0 and dy == 0: continue
                    X, Y = x + dx, y + dy
                    fx, fy = X % C, Y % R
                    if not m[fy, fx]: continue
                    if seen[fy, fx] < 0:
                        seen[fy, fx] = k; ux[(fy, fx)] = (X, Y); q.append((X, Y)); cells.append((X, Y))
                    else:
                        px, py = ux[(fy, fx)]
                        if px != X: wx = True
                        if py != Y: wy = True
        out.append((cells, wx, wy))
    return out

def slope(xs, ys):
    xs = np.array(xs); ys = np.array(ys)
    return float(((xs - xs.mean()) * (ys - ys.mean())).sum() / ((xs - xs.mean())**2).sum())

def family(points, ranges, sign):
    vals = []; mid = None
    for k, (lo, hi) in enumerate(ranges):
        pts = [(s, n) for s, n in points if lo <= s <= hi]
        if len(pts) < 4 or pts[-1][0] < 3 * pts[0][0]:
            if k == 0: return None
            continue
        v = sign * slope([math.log(s) for s, _ in pts], [math.log(n) for _, n in pts])
        vals.append(v)
        if k == 0: mid = (v, pts[0][0], pts[-1][0], len(pts))
    return mid[0], (max(vals) - min(vals)) / 2, mid[1], mid[2], mid[3]

def axis(side, wraps, coords_field, coords_unwrapped):
    per_line = np.bincount(np.array(coords_field), minlength=side)
    if wraps:
        ang = 2 * math.pi * np.arange(side) / side
        sine = (per_line * np.sin(ang)).sum(); cosine = (per_line * np.cos(ang)).sum()
        if math.hypot(sine, cosine) <= 1e-9 * per_line.sum():
            return dict(periodic=True, origin=0, extent=side, centre=None, low=0)
        t = math.atan2(sine, cosine) / (2 * math.pi)
        c = (t + 1 if t < 0 else t) * side
        return dict(periodic=True, origin=0, extent=side, centre=c, low=0)
    # measured as it lies, unwrapped, however many lines it covers
    low = int(min(coords_unwrapped)); high = int(max(coords_unwrapped))
    return dict(periodic=False, origin=low % side, extent=high - low + 1,
                centre=float(np.mean(coords_unwrapped)) % side, low=low)

def analyse(m):
    R, C = m.shape
    cl = clusters(m)
    res = {'clusters': len(cl)}
    if not cl: return res
    big = max(range(len(cl)), key=lambda i: (len(cl[i][0]), -i))
    cells, wx, wy = cl[big]
    n = len(cells)
    xs = np.array([c[0] for c in cells], dtype=float); ys = np.array([c[1] for c in cells], dtype=float)
    rg = math.sqrt(((xs - xs.mean())**2 + (ys - ys.mean())**2).mean())
    res['largest'] = n; res['wraps'] = int(wx or wy)
    res['largest_rg'] = None if (wx or wy) else rg
    fx = [int(x) % C for x in xs]; fy = [int(y) % R for y in ys]
    ax = axis(C, wx, fx, xs); ay = axis(R, wy, fy, ys)
    grid = np.zeros((R, C), dtype=np.int64); grid[fy, fx] = 1
    S = rg if not (wx or wy) else 0.25 * (min(C, R) if (wx and wy) else (C if wx else R))
    def off(v, a, side):
        if a['centre'] is None: return 0.0
        d = v - a['centre']; return d - side * round(d / side)
    d = np.array([off(x, ax, C)**2 + off(y, ay, R)**2 for x, y in zip(fx, fy)])
    sel = [i for i in range(n) if d[i] <= (0.5 * S)**2]
    if not sel:
        mn = d.min(); sel = [i for i in range(n) if d[i] <= mn]
    if len(sel) > 4096:
        lim = sorted(d[sel])[4095]; sel = [i for i in sel if d[i] <= lim]
    res['mass_dimension_centres'] = len(sel)
    big2 = np.tile(grid, (3, 3))
    P = np.zeros((3 * R + 1, 3 * C + 1), dtype=np.int64); P[1:, 1:] = big2.cumsum(0).cumsum(1)
    def window(x, y, k):
        x0, y0 = x - k + C, y - k + R; x1, y1 = x + k + 1 + C, y + k + 1 + R
        return P[y1, x1] - P[y0, x1] - P[y1, x0] + P[y0, x0]
    radii = sorted(set(math.floor(1.5 * 2**(j / 4)) + 0.5 for j in range(200) if math.floor(1.5 * 2**(j / 4)) + 0.5 <= min(C, R) / 2))
    pts = []
    for r in radii:
        k = int(r - 0.5)
        pts.append((r, sum(window(fx[i], fy[i], k) for i in sel) / len(sel)))
    ranges = [(2.5, 0.4 * S), (1.5, 0.4 * S), (3.5, 0.4 * S), (2.5, 0.3 * S), (2.5, 0.5 * S)]
    # dust: the largest cluster holds under a tenth of the aggregated cells
    dust = 10 * n < int(m.sum())
    res['mass'] = family(pts, ranges, 1.0)
    if dust and res['mass'] is not None: res['mass'] = None; res['mass_reason'] = 'dust'
    # the correlation dimension: every cell a centre, the other cells in its
    # window, per cell, over the same radii and ranges
    FX = np.array(fx); FY = np.array(fy); cpts = []
    for r in radii:
        k = int(r - 0.5)
        cpts.append((r, float((window(FX, FY, k) - 1).sum()) / n))
    res['correlation'] = family(cpts, ranges, 1.0)
    if dust and res['correlation'] is not None: res['correlation'] = None; res['correlation_reason'] = 'dust'
    # boxes
    L = max(ax['extent'], ay['extent'])
    def spans(extent, K, h, upper):
        out = []
        for j in range(-1, K + 1):
            lo_e = 2 * (2 * j + h) * L; hi_e = 2 * (2 * j + 2 + h) * L
            vs = [v for v in range(extent) if ((lo_e < (2 * v + 1 + L - extent) * 2 * K <= hi_e) if upper else (lo_e <= (2 * v + 1 + L - extent) * 2 * K < hi_e))]
            if vs: out.append((vs[0], vs[-1]))
        return out
    # round a periodic axis the cluster is cut open where it is thinnest
    def cuts(a, side, coords, columns):
        if not a['periodic']: return [0]
        per_line = np.bincount(np.array(coords), minlength=side)
        period = side
        for p in range(1, side):
            if side % p == 0 and all(per_line[v] == per_line[(v + p) % side] for v in range(side)) \
                    and np.array_equal(grid, np.roll(grid, -p, axis=1 if columns else 0)):
                period = p; break
        tied = list(range(period)); k = 0
        while 2 * k < side and len(tied) > 1:
            w = {b: per_line[(b - 1 - k) % side] + per_line[(b + k) % side] for b in tied}
            tied = [b for b in tied if w[b] == min(w.values())]; k += 1
        return tied[:4]
    def along(u, v, a, side, cut):
        return (v - cut) % side if a['periodic'] else int(u) - a['low']
    tables = []
    for cx in cuts(ax, C, fx, True):
        for cy in cuts(ay, R, fy, False):
            rel = np.zeros((ay['extent'], ax['extent']), dtype=np.int64)
            for ux_, uy_, x, y in zip(xs, ys, fx, fy):
                rel[along(uy_, y, ay, R, cy), along(ux_, x, ax, C, cx)] = 1
            Q = np.zeros((ay['extent'] + 1, ax['extent'] + 1), dtype=np.int64); Q[1:, 1:] = rel.cumsum(0).cumsum(1)
            tables.append(Q)
    Ks = sorted(set(math.floor(3 * 2**(j / 4)) for j in range(200) if math.floor(3 * 2**(j / 4)) <= L / 2))
    bpts = []
    for K in Ks:
        best = None
        for hx in (0, 1):
            for ux in (False, True):
                cs = spans(ax['extent'], K, hx, ux)
                for hy in (0, 1):
                    for uy in (False, True):
                        rs = spans(ay['extent'], K, hy, uy)
                        for Q in tables:
                            cnt = sum(1 for (y0, y1) in rs for (x0, x1) in cs if Q[y1 + 1, x1 + 1] - Q[y0, x1 + 1] - Q[y1 + 1, x0] + Q[y0, x0] > 0)
                            best = cnt if best is None else min(best, cnt)
        bpts.append((K, best))
    branges = [(4, L / 3), (3, L / 3), (6, L / 3), (4, L / 2), (4, L / 4)]
    b = family(bpts, branges, 1.0)
    res['box'] = None if b is None else (b[0], b[1], L / b[3], L / b[2], b[4])
    if dust and res['box'] is not None: res['box'] = None; res['box_reason'] = 'dust'
    return res


def reference_rows():
    # The shipped table of lattice DLA: mass, then per estimator (seeds, mean, sd).
    here = os.path.dirname(os.path.abspath(__file__))
    rows = []
    for line in open(os.path.join(here, '..', '..', 'analysis', 'DlaReference.inc')):
        if not line.startswith('{'): continue
        v = [float(t) for t in line.replace('{', ' ').replace('}', ' ').replace(',', ' ').replace('NAN', 'nan').split()]
        rows.append((int(v[0]), (v[1], v[2], v[3]), (v[4], v[5], v[6]), (v[7], v[8], v[9]), (v[10], v[11], v[12])))
    return rows


def reference_at(column, mass):
    # linear in log mass between the reference masses round it (those with
    # a figure in that column), as (mean, sd, fewer seeds); None outside
    rows = [(m, r[column]) for m, *r in reference_rows() if not math.isnan(r[column][1])]
    below = [r for r in rows if r[0] <= mass]; above = [r for r in rows if r[0] >= mass]
    if not below or not above: return None
    (m0, a), (m1, b) = below[-1], above[0]
    t = 0.0 if m0 == m1 else math.log(mass / m0) / math.log(m1 / m0)
    return a[1] + t * (b[1] - a[1]), a[2] + t * (b[2] - a[2]), min(a[0], b[0])


def ensemble_figures(shapes):
    # shapes: (mass, radius of gyration) of every cluster that does not wrap
    def fit(cut):
        sel = [(m, rg) for m, rg in shapes if m >= cut and rg > 0]
        if len(sel) < 3: return None, 'too-few-clusters', sel
        x = [math.log(rg) for _, rg in sel]; y = [math.log(m) for m, _ in sel]
        if max(x) - min(x) < math.log(3): return None, 'no-spread-in-size', sel
        return slope(x, y), None, sel
    fits = [fit(cut) for cut in (10, 20, 40)]
    d, reason, sel = fits[0]
    names = ['ensemble_dimension', 'ensemble_dimension_se', 'ensemble_dimension_sys', 'ensemble_dimension_bias',
             'ensemble_dimension_error', 'ensemble_mass_min', 'ensemble_mass_max', 'ensemble_clusters']
    if d is None:
        out = {n: 'n/a' for n in names}
        out['ensemble_dimension_reason'] = out['ensemble_dimension_bias_reason'] = reason
        return out
    x = np.array([math.log(rg) for _, rg in sel]); y = np.array([math.log(m) for m, _ in sel])
    sxx = ((x - x.mean())**2).sum(); res = max(((y - y.mean())**2).sum() - d * ((x - x.mean()) * (y - y.mean())).sum(), 0)
    se = math.sqrt(res / (len(sel) - 2) / sxx)
    kept = [f for f in fits if f[0] is not None]
    sets = 1 + sum(1 for i in (1, 2) if fits[i][0] is not None and len(fits[i][2]) != len(fits[i - 1][2]))
    sys_ = (max(f[0] for f in kept) - min(f[0] for f in kept)) / 2 if sets > 1 else None
    masses = [m for m, _ in sel]
    out = {'ensemble_dimension': text(d, 4), 'ensemble_dimension_se': text(se, 4),
           'ensemble_dimension_sys': text(sys_, 4), 'ensemble_mass_min': str(min(masses)),
           'ensemble_mass_max': str(max(masses)), 'ensemble_clusters': str(len(sel))}
    if sys_ is None: out['ensemble_dimension_sys_reason'] = 'single-cut'
    # the bias: the slope the same masses give with lattice DLA's mean log
    # radius of gyration, less 1.71; its own error a two-point slope's from
    # the reference's errors at the lightest and heaviest; the bias itself
    # for the shape term
    g = [reference_at(3, m) for m in masses]
    if any(v is None for v in g) or min(masses) == max(masses):
        out['ensemble_dimension_bias'] = out['ensemble_dimension_error'] = 'n/a'
        out['ensemble_dimension_bias_reason'] = 'no-spread-in-size' if all(g) else 'mass-outside-reference'
        return out
    dla = slope([v[0] for v in g], list(y))
    bias = dla - 1.71
    end = lambda m: reference_at(3, m)[1] / math.sqrt(reference_at(3, m)[2])
    own = dla * dla * math.hypot(end(min(masses)), end(max(masses))) / math.log(max(masses) / min(masses))
    out['ensemble_dimension_bias'] = text(bias, 4)
    out['ensemble_dimension_error'] = text(math.sqrt(se**2 + (sys_ or 0.0)**2 + own**2 + 0.01**2 + bias**2), 4)
    return out


def calibrated(estimator, mass, sys_):
    # bias: the estimator's mean on DLA of this mass minus 1.71, linear in
    # log mass between the reference masses round it; error: DLA's spread,
    # the fit range's _sys, the bias's own error and 0.01 for the reference
    # value, in quadrature.
    at = reference_at(estimator, mass)
    if at is None: return None, None
    mean, sd, n = at
    return mean - 1.71, math.sqrt(sd * sd + sys_ * sys_ + sd * sd / n + 0.01 ** 2)


def field_calibrations(r):
    """The field's three fits of analyse(), each one's (bias, error without
    the shape term), and the corrected figures of those with a bias."""
    fits = (('mass_dimension', r['mass'], 1, 'mass', 0), ('box_dimension', r['box'], 2, 'box', 1),
            ('correlation_dimension', r['correlation'], 1, 'correlation', 2))
    calibrations = [(None, None) if fit is None else calibrated(estimator, r['largest'], fit[1])
                    for _, fit, _, _, estimator in fits]
    corrected = [fit[0] - bias for (_, fit, _, _, _), (bias, _) in zip(fits, calibrations) if bias is not None]
    return fits, calibrations, corrected


def growth_calibration(masses, d, sys_, field_corrected):
    """growth_dimension_bias and _error (None where there is none, with the
    bias's reason): the slope of log m on DLA's mean log Rg at the fitted
    masses less 1.71; two-point slope errors from the reference's spread
    (statistical) and standard error (own) at the lightest and heaviest;
    the shape term with the field's corrected figures."""
    g = [reference_at(3, m) for m in masses]
    if any(v is None for v in g):
        return None, None, 'mass-outside-reference'
    dla = slope([v[0] for v in g], [math.log(m) for m in masses])
    lo, hi = reference_at(3, min(masses)), reference_at(3, max(masses))
    two = dla * dla / math.log(max(masses) / min(masses))
    statistical = two * math.hypot(lo[1], hi[1])
    own = two * math.hypot(lo[1] / math.sqrt(lo[2]), hi[1] / math.sqrt(hi[2]))
    bias = dla - 1.71
    corrected = [d - bias] + field_corrected
    shape = bias if len(corrected) == 1 else (max(corrected) - min(corrected)) / 2
    return bias, math.sqrt(statistical**2 + sys_**2 + own**2 + 0.01**2 + shape**2), ''


def runner_figures(runner, path):
    out = subprocess.run([runner, '--analyse', path], capture_output=True, text=True, check=True).stdout
    lines = out.splitlines()
    figures = dict(item.split('=', 1) for item in lines[0].split())
    for line in lines[1:]:
        name, reason = line.split(': ', 1)
        figures[name + '_reason'] = reason
    return figures


def text(value, decimals):
    return 'n/a' if value is None else f"{value:.{decimals}f}"


def expected_figures(m):
    r = analyse(m)
    figures = {'clusters': str(r['clusters'])}
    # A saved field has no history: the growth law is n/a (docs/analysis.md, Growth law).
    for suffix in ('', '_sys', '_bias', '_error', '_mmin', '_mmax', '_points'):
        figures['growth_dimension' + suffix] = 'n/a'
    figures['growth_dimension_reason'] = figures['growth_dimension_bias_reason'] = 'no-history'
    if r['clusters'] == 0:
        return figures
    figures.update({'largest': str(r['largest']), 'wraps': str(r['wraps']),
                    'mean_cluster_size': text(int(m.sum()) / r['clusters'], 2),
                    'largest_rg': text(r['largest_rg'], 2),
                    'mass_dimension_centres': str(r['mass_dimension_centres'])})
    fits, calibrations, corrected = field_calibrations(r)
    # the shape term: half the spread of the corrected figures, or with one
    # alone its bias
    shape = (max(corrected) - min(corrected)) / 2 if len(corrected) > 1 else None
    for (name, fit, decimals, key, estimator), (bias, error) in zip(fits, calibrations):
        low, high = ('_rmin', '_rmax') if decimals == 1 else ('_smin', '_smax')
        values = (None,) * 5 if fit is None else fit
        figures[name] = text(values[0], 4)
        figures[name + '_sys'] = text(values[1], 4)
        figures[name + low] = text(values[2], decimals)
        figures[name + high] = text(values[3], decimals)
        figures[name + '_points'] = 'n/a' if fit is None else str(values[4])
        if bias is not None:
            error = math.hypot(error, bias if shape is None else shape)
        figures[name + '_bias'] = text(bias, 4)
        figures[name + '_error'] = text(error, 4)
        if fit is not None and bias is None:
            figures[name + '_bias_reason'] = 'mass-outside-reference'
        if fit is None and r['largest'] > 0:
            figures[name + '_reason'] = r.get(key + '_reason', 'no-scaling-range')
            figures[name + '_bias_reason'] = figures[name + '_reason']
    return figures


def read_rows(path):
    import csv
    lines = [line for line in open(path) if not line.startswith('#')]
    return list(csv.DictReader(lines))


def largest_of(m):
    """The largest cluster's cells and radius of gyration (None when it
    wraps round or there is none), the first in row order of those that tie."""
    best = None
    for cells, wx, wy in clusters(m):
        if best is None or len(cells) > len(best[0]):
            best = (cells, wx, wy)
    if best is None:
        return 0, None
    cells, wx, wy = best
    if wx or wy:
        return len(cells), None
    xs = np.array([c[0] for c in cells], dtype=float); ys = np.array([c[1] for c in cells], dtype=float)
    return len(cells), float(np.sqrt(((xs - xs.mean())**2 + (ys - ys.mean())**2).mean()))


def growth_law(series):
    """growth_dimension and _sys, _mmin, _mmax, _points from a series of
    every step, as docs/analysis.md (Growth law) says they are sampled and
    fitted, and the masses fitted."""
    mark, samples = 10.0, []
    for i, row in enumerate(series):
        cells = int(row['aggregated_cells'])
        if i == len(series) - 1 or cells >= mark:
            samples.append((int(row['largest_cells']), float(row['largest_rg']) if row['largest_rg'] else None))
        while mark <= cells:
            mark *= 2 ** (1 / 8)
    points, masses, last = [], [], None
    for mass, rg in samples:
        if mass < 10 or mass == last or rg is None or rg <= 0: continue
        last = mass
        points.append((math.log(rg), math.log(mass)))
        masses.append(mass)
    def fitted(low, high):
        chosen = [(x, y) for x, y in points if low <= y <= high]
        if len(chosen) < 3 or len({x for x, _ in chosen}) < 2: return None
        return slope([x for x, _ in chosen], [y for _, y in chosen])
    if not points:
        return None
    lo, hi = min(y for _, y in points), max(y for _, y in points)
    d = fitted(lo, hi)
    if d is None:
        return None
    cut = 0.25 * (hi - lo)
    spread = [d] + [v for v in (fitted(lo + cut, hi), fitted(lo, hi - cut)) if v is not None]
    return d, (max(spread) - min(spread)) / 2, math.exp(lo), math.exp(hi), len(points), masses


def growth_failures(runner, scratch):
    """Runs' series and growth law against the page: the largest cluster of
    a run stopped at a step is that of the series' row of the step in the
    whole run, labelled here from the stopped run's state; growth_dimension
    is fitted here from the series of every step."""
    failures = 0
    for name, options, stops in (('default', ['--seed', '1'], (40, 200, 500)),
                                 ('crowded', ['--agents', '300', '--threshold', '3', '--cells', '25', '--seed', '4',
                                              '--steps', '100'], (2, 4, 5))):
        series_path, table_path = os.path.join(scratch, f'{name}-s.csv'), os.path.join(scratch, f'{name}-t.csv')
        subprocess.run([runner, *options, '--csv', series_path, '--every', '1', '--table', table_path],
                       capture_output=True, check=True)
        series, row = read_rows(series_path), read_rows(table_path)[0]
        for stop in (*stops, int(row['steps'])):
            state = os.path.join(scratch, f'{name}-{stop}.pbm')
            subprocess.run([runner, *options, '--steps', str(min(stop, int(row['max_steps']))), '--state', state],
                           capture_output=True, check=True)
            final = read_pbm(state)
            cells, rg = largest_of(final)
            given = series[stop - 1]
            given_rg = float(given['largest_rg']) if given['largest_rg'] else None
            same_rg = (rg is None and given_rg is None) or (rg is not None and given_rg is not None
                                                            and abs(rg - given_rg) <= 1e-9 * max(1.0, rg))
            if int(given['step']) != stop or int(given['largest_cells']) != cells or not same_rg:
                print(f"{name} at step {stop}: the series gives {given['largest_cells']}, {given['largest_rg']}; "
                      f"the page gives {cells}, {rg}")
                failures += 1
        law = growth_law(series)
        # The bias and error, the shape term with the final field's own
        # estimators as analysed here.
        bias, error, reason = (None, None, 'too-few-sizes') if law is None else \
            growth_calibration(law[5], law[0], law[1], field_calibrations(analyse(final))[2])
        names = ('growth_dimension', 'growth_dimension_sys', 'growth_dimension_mmin', 'growth_dimension_mmax',
                 'growth_dimension_points', 'growth_dimension_bias', 'growth_dimension_error')
        if row['growth_dimension_bias_reason'] != reason:
            print(f"{name}: growth_dimension_bias_reason is {row['growth_dimension_bias_reason']}, the page gives "
                  f"{reason}")
            failures += 1
        for key, value in zip(names, (*law[:5], bias, error) if law else (None,) * 7):
            given = float(row[key]) if row[key] else None
            if (value is None) != (given is None) or (value is not None and abs(value - given) > 1e-9):
                print(f"{name}: {key} is {row[key]}, the page gives {value}")
                failures += 1
        print(f"{name}: growth law and {len(stops) + 1} sizes compared")
    return failures


def main():
    runner = sys.argv[1]
    failures = 0
    with tempfile.TemporaryDirectory() as scratch:
        failures += growth_failures(runner, scratch)
        paths = []
        for threshold in (7, 9, 11):
            path = os.path.join(scratch, f'state-{threshold}.pbm')
            subprocess.run([runner, '--seed', '1', '--threshold', str(threshold), '--state', path],
                           capture_output=True, check=True)
            paths.append(path)
        # A small crowded field: its largest cluster wraps round the columns
        # and winds down more rows than the field has, without wrapping them.
        path = os.path.join(scratch, 'crowded.pbm')
        subprocess.run([runner, '--agents', '300', '--threshold', '3', '--cells', '25', '--seed', '4', '--steps',
                        '100', '--state', path], capture_output=True, check=True)
        paths.append(path)
        # Clusters that hold a cell in every row or column without wrapping,
        # one of them longer than the field is wide, and cells evenly round
        # a periodic axis.
        stair = np.zeros((60, 200), dtype=int)
        for r in range(60): stair[r, (2 * r + 7) % 200] = stair[r, (2 * r + 8) % 200] = 1
        winding = np.zeros((200, 40), dtype=int)
        for t in range(100): winding[(t + 9) % 200, (t + 5) % 40] = 1
        comb = np.zeros((60, 90), dtype=int); comb[10, :] = 1; comb[11:40, ::3] = 1
        for name, field in (('stair', stair), ('winding', winding), ('comb', comb),
                            ('stair-moved', np.roll(stair, (5, 33), axis=(0, 1)))):
            path = os.path.join(scratch, f'{name}.pbm')
            write_pbm(path, field)
            paths.append(path)
        random = np.random.default_rng(3)
        for fraction, shape in ((0.3, (135, 135)), (0.3, (512, 512)), (0.4, (135, 135)), (0.6, (97, 89))):
            path = os.path.join(scratch, f'scatter-{fraction}-{shape[0]}.pbm')
            field = (random.random(shape) < fraction).astype(int)
            write_pbm(path, field)
            paths.append(path)
        # The last of them moved round the torus: a cluster that wraps both
        # ways, cut open where it is thinnest; and a band that winds round
        # both axes with as many cells in every line, where the cuts tie.
        band = np.array([[1 if (x - y) % 60 < 3 else 0 for x in range(60)] for y in range(60)])
        for name, field in (('scatter-moved', np.roll(field, (17, 40), axis=(0, 1))), ('band', band)):
            path = os.path.join(scratch, f'{name}.pbm')
            write_pbm(path, field)
            paths.append(path)
        for path in paths:
            given = runner_figures(runner, path)
            expected = expected_figures(read_pbm(path))
            for name, value in expected.items():
                if given.get(name) != value:
                    print(f"{os.path.basename(path)}: {name} is {given.get(name)}, the page gives {value}")
                    failures += 1
            print(f"{os.path.basename(path)}: {len(expected)} figures compared")
        # The ensemble of a small sweep, from its runs' saved states: every
        # cluster of 10 cells or more that does not wrap.
        out = subprocess.run([runner, '--agents', '1000', '--threshold', '5', '--runs', '4', '--seed', '7',
                              '--state', os.path.join(scratch, 'sw.pbm')], capture_output=True, text=True,
                             check=True).stdout
        line = next(l for l in out.splitlines() if l.startswith('ensemble '))
        given = dict(item.split('=', 1) for item in line.split()[1:])
        shapes = []
        for seed in range(7, 11):
            for cells, wx, wy in clusters(read_pbm(os.path.join(scratch, f'sw-{seed}.pbm'))):
                if wx or wy: continue
                xs = np.array([c[0] for c in cells], dtype=float); ys = np.array([c[1] for c in cells], dtype=float)
                shapes.append((len(cells), math.sqrt(((xs - xs.mean())**2 + (ys - ys.mean())**2).mean())))
        expected = ensemble_figures(shapes)
        for name, value in expected.items():
            if given.get(name) != value:
                print(f"ensemble: {name} is {given.get(name)}, the page gives {value}")
                failures += 1
        print(f"ensemble: {len(expected)} figures compared")
    sys.exit(1 if failures else 0)


if __name__ == '__main__':
    main()
