#!/usr/bin/env python3
"""Writes the tile layout pattern table (Zel/Os/ZelTileLayoutPatterns.inc).

The table is data: it is generated once, checked in, and regenerated only when the
pattern choice changes. Run from the repository root: python3 tools/tilepatterns.py
"""
import math
import sys
import time

COUNTS = [1, 1, 3, 5, 12, 22, 29, 35, 28, 37, 35, 46, 23, 38, 37, 32,
          13, 12, 9, 6, 6, 7, 10, 8, 6, 9, 7, 12, 9, 5, 6, 8]


def canonical(cells):
    """Cells from the largest size down, then row by row."""
    return tuple(sorted(cells, key=lambda c: (-c[2], c[1], c[0])))


def mirrors(cols, rows, cells):
    out = []
    for fx in (False, True):
        for fy in (False, True):
            out.append(canonical([((cols - x - s) if fx else x, (rows - y - s) if fy else y, s)
                                  for x, y, s in cells]))
    return min(out)


def tilings(cols, rows, n, max_distinct, limit, budget):
    """Full tilings of the grid by exactly n squares, at most max_distinct sizes."""
    grid = [[False] * cols for _ in range(rows)]
    found, cells = [], []
    start = time.time()

    def first_empty():
        for y in range(rows):
            for x in range(cols):
                if not grid[y][x]:
                    return x, y
        return None

    def fits(x, y, s):
        if x + s > cols or y + s > rows:
            return False
        return all(not grid[yy][xx] for yy in range(y, y + s) for xx in range(x, x + s))

    def mark(x, y, s, v):
        for yy in range(y, y + s):
            for xx in range(x, x + s):
                grid[yy][xx] = v

    def search(area, sizes):
        if len(found) >= limit or time.time() - start > budget:
            return
        left = n - len(cells)
        if area == 0:
            if left == 0:
                found.append(list(cells))
            return
        if left <= 0 or area < left:
            return
        x, y = first_empty()
        for s in range(min(cols - x, rows - y), 0, -1):
            if area - s * s < left - 1 or (left - 1) * max(sizes | {s}) ** 2 < area - s * s:
                continue
            if s not in sizes and len(sizes) >= max_distinct:
                continue
            if not fits(x, y, s):
                continue
            mark(x, y, s, True)
            cells.append((x, y, s))
            search(area - s * s, sizes | {s})
            cells.pop()
            mark(x, y, s, False)

    search(cols * rows, frozenset())
    return found


def signature(cells):
    sizes = {}
    for _, _, s in cells:
        sizes[s] = sizes.get(s, 0) + 1
    return tuple(sorted(sizes.items(), reverse=True))


def rank(cols, rows, cells):
    # Fewer tile sizes first; then grids whose tiles are large for a 16:9 window.
    distinct = len(signature(cells))
    aspect = abs(math.log((cols * 16.0) / (rows * 9.0) / (16.0 / 9.0)))
    return (distinct, cols * rows, aspect)


def full_candidates(n):
    seen, out = set(), []
    for rows in range(1, 13):
        for cols in range(rows, 3 * n + 1):
            if cols * rows < n or cols * rows > 9 * n or cols > 6 * rows + n:
                continue
            for cells in tilings(cols, rows, n, 3, 40, 0.05):
                if math.gcd(cols, rows, *[v for cell in cells for v in cell]) > 1:
                    continue  # a scaled copy of a smaller grid
                key = (cols, rows, mirrors(cols, rows, cells))
                if key in seen:
                    continue
                seen.add(key)
                out.append((cols, rows, canonical(cells)))
    return out


def pick_full(n, count):
    """Round-robin over the size signatures so that every split of large and small tiles is offered."""
    candidates = full_candidates(n)
    groups = {}
    for c in candidates:
        groups.setdefault(signature(c[2]), []).append(c)
    for g in groups.values():
        g.sort(key=lambda c: rank(*c))
    order = sorted(groups, key=lambda sig: rank(*groups[sig][0]))
    # Every plain grid of equal tiles first: they are what a room of equals gets.
    chosen = list(groups.pop(((1, n),), []))[:count]
    order = [sig for sig in order if sig in groups]
    depth = 0
    while len(chosen) < count:
        progressed = False
        for sig in order:
            if depth < len(groups[sig]) and len(chosen) < count:
                chosen.append(groups[sig][depth])
                progressed = True
        if not progressed:
            sys.exit("not enough patterns for %d tiles" % n)
        depth += 1
    chosen.sort(key=lambda c: rank(*c))
    return chosen


def uniform(cols, rows, n):
    return canonical([(i % cols, i // cols, 1) for i in range(n)])


def pyramid(row_counts):
    """Rows of 2x2 tiles, shorter rows centred by half a tile."""
    widest = max(row_counts)
    cells = []
    for r, k in enumerate(row_counts):
        offset = widest - k
        cells += [(offset + 2 * i, 2 * r, 2) for i in range(k)]
    return 2 * widest, 2 * len(row_counts), canonical(cells)


def holed_grids(count):
    """Uniform grids with a partly empty last row: the closest to square for each tile count first."""
    options = {}
    for n in range(5, 32):
        for rows in range(2, 8):
            cols = -(-n // rows)
            holes = cols * rows - n
            if holes == 0 or holes >= cols or cols < rows:
                continue
            options.setdefault(n, []).append((abs(math.log(cols / rows)), holes, cols, rows))
    for v in options.values():
        v.sort()
    out = {}
    depth = 0
    while sum(len(v) for v in out.values()) < count:
        for n in sorted(options):
            if depth < len(options[n]) and sum(len(v) for v in out.values()) < count:
                out.setdefault(n, []).append(options[n][depth][2:])
        depth += 1
    return out


def fixed_rows():
    rows = {n: [] for n in range(1, 33)}
    # (cols, rows, full, as is, transposed, cells)
    rows[1] = [(1, 1, 1, 1, 1, ((0, 0, 1),))]
    rows[2] = [(2, 1, 1, 1, 1, ((0, 0, 1), (1, 0, 1)))]
    rows[3] = [(4, 4, 0, 1, 0, ((1, 0, 2), (0, 2, 2), (2, 2, 2))),
               (3, 2, 1, 1, 1, ((0, 0, 2), (2, 0, 1), (2, 1, 1))),
               (3, 1, 1, 1, 1, ((0, 0, 1), (1, 0, 1), (2, 0, 1)))]
    rows[4] = [(2, 2, 1, 1, 1, uniform(2, 2, 4)),
               (4, 3, 1, 1, 1, ((0, 0, 3), (3, 0, 1), (3, 1, 1), (3, 2, 1))),
               (5, 3, 1, 1, 1, ((0, 0, 3), (3, 0, 2), (3, 2, 1), (4, 2, 1))),
               (5, 2, 1, 1, 1, ((0, 0, 2), (2, 0, 2), (4, 0, 1), (4, 1, 1))),
               (4, 1, 1, 1, 1, uniform(4, 1, 4))]
    return rows


def search_one(cols, rows, n, distinct):
    found = tilings(cols, rows, n, distinct, 1, 60.0)
    if not found:
        sys.exit("no %dx%d tiling with %d squares" % (cols, rows, n))
    return canonical(found[0])


def main():
    table = fixed_rows()
    pyramids = {5: [2, 3], 7: [3, 4], 8: [3, 2, 3], 10: [3, 4, 3], 11: [4, 3, 4], 13: [4, 5, 4],
                14: [5, 4, 5], 17: [6, 5, 6], 19: [4, 5, 5, 5]}
    holed = holed_grids(28)
    for n in range(5, 33):
        rows = []
        if n in pyramids:
            c, r, cells = pyramid(pyramids[n])
            rows.append((c, r, 0, 1, 0, cells))
        for c, r in holed.get(n, []):
            rows.append((c, r, 0, 1, 1, uniform(c, r, n)))
        if n == 32:
            rows.insert(0, (6, 6, 0, 1, 1, uniform(6, 6, 32)))
            middle = [(20, 20, 1, 1, 1, search_one(20, 20, 32, 4)),
                      (42, 33, 1, 1, 1, search_one(42, 33, 32, 6))]
            full = [p for p in pick_full(32, 12) if (p[0], p[1]) not in ((16, 2), (20, 20), (42, 33))]
            full = full[:COUNTS[31] - len(rows) - len(middle) - 1]
            rows += [(c, r, 1, 1, 1, cells) for c, r, cells in full] + middle
            rows.append((16, 2, 1, 1, 0, uniform(16, 2, 32)))
        else:
            need = COUNTS[n - 1] - len(rows)
            rows += [(c, r, 1, 1, 1, cells) for c, r, cells in pick_full(n, need)]
        table[n] = rows

    for n in range(1, 33):
        assert len(table[n]) == COUNTS[n - 1], (n, len(table[n]))
        for c, r, full, _, _, cells in table[n]:
            assert len(cells) == n
            area = sum(s * s for _, _, s in cells)
            assert (area == c * r) == bool(full), (n, c, r)

    out = ["/* Generated by tools/tilepatterns.py; regenerate rather than edit. */\n"]
    out.append("static const ZelTileLayoutCell kTileCells_[] = {\n")
    offsets, index = [], 0
    for n in range(1, 33):
        for c, r, full, asis, tr, cells in table[n]:
            offsets.append((n, c, r, full, asis, tr, index))
            out.append("    " + " ".join("{%d, %d, %d}," % cell for cell in cells) + "\n")
            index += len(cells)
    out.append("};\n\n")
    out.append("static const ZelTileLayoutPattern kTilePatterns_[] = {\n")
    for n, c, r, full, asis, tr, start in offsets:
        out.append("    {%d, %d, %d, %d, %d, kTileCells_ + %d},\n" % (c, r, full, asis, tr, start))
    out.append("};\n\n")
    firsts, k = [], 0
    for n in range(1, 33):
        firsts.append(k)
        k += COUNTS[n - 1]
    firsts.append(k)
    out.append("/* Patterns of n tiles are kTilePatterns_[kTilePatternFirst_[n - 1]] up to the next entry. */\n")
    out.append("static const uint16_t kTilePatternFirst_[] = {%s};\n" % ", ".join(map(str, firsts)))
    with open("Zel/Os/ZelTileLayoutPatterns.inc", "w") as f:
        f.write("".join(out))


if __name__ == "__main__":
    main()
