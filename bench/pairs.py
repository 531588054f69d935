"""One rule for every benchmark: a figure and its floor, measured interleaved in one run.

Each topic's script measures samples of a figure and of its floor (the physical floor of the same work) in
alternating order (A B B A ...), at least five pairs, and hands them to `report`, which prints the medians, their
ranges and the ratio of each pair, and fails the run when the figure's median lies below every sample of its floor: a
figure that beats the floor of its own work means the benchmark measures something else. A peer (another program
doing the same work) is no floor: against a peer only the ratio and its range are printed.
"""
import statistics
import sys

MIN_PAIRS = 5
_failed = []


def interleaved(figure, floor, pairs=MIN_PAIRS):
    """Runs figure() and floor() in the order A B B A A B ... and returns the two lists of samples."""
    pairs = max(pairs, MIN_PAIRS)
    a, b = [], []
    for i in range(pairs):
        if i % 2 == 0:
            a.append(figure())
            b.append(floor())
        else:
            b.append(floor())
            a.append(figure())
    return a, b


def read_pairs(path):
    """Reads what a benchmark program printed with bench/Pairs.h: its 'pair <name> <figure> <floor>' lines as
    {name: (figures, floors)}, in the order measured."""
    pairs = {}
    for line in open(path):
        kind, _, rest = line.rstrip("\n").partition(" ")
        if kind == "pair":
            name, figure, floor = rest.rsplit(" ", 2)
            figures, floors = pairs.setdefault(name, ([], []))
            figures.append(float(figure))
            floors.append(float(floor))
    return pairs


def read_notes(path):
    """The 'note <text>' lines a benchmark program printed with bench/Pairs.h."""
    return [line[5:].rstrip("\n") for line in open(path) if line.startswith("note ")]


def _span(values, fmt):
    return "%s (range %s-%s)" % (fmt % statistics.median(values), fmt % min(values), fmt % max(values))


def report(name, figure, floor, unit="", fmt="%.3g", floor_name="floor", may_beat_floor=False, reference="floor"):
    """Prints 'name: figure, floor, ratio' with medians and ranges.

    `reference` says what the second series is. "floor": a true lower bound of the figure's work (the same work
    done as plainly as it can be); the run is marked failed when the figure's median lies below every sample of
    it, unless `may_beat_floor` (the figure is by nature not bounded by it, as a comparison of two costs).
    "peer": another program doing the same work the same way (the client's upload and `curl -F`, both through
    libcurl); the two land on either side of each other by noise, so only the ratio and its range are printed.
    """
    if reference not in ("floor", "peer"):
        raise SystemExit("%s: reference must be 'floor' or 'peer', not %r" % (name, reference))
    if len(figure) < MIN_PAIRS or len(floor) < MIN_PAIRS:
        raise SystemExit("%s: fewer than %d pairs" % (name, MIN_PAIRS))
    ratios = [f / r for f, r in zip(figure, floor) if r > 0]
    u = (" " + unit) if unit else ""
    print("%s: %s%s against %s%s %s%s = %s x over %d pairs"
          % (name, _span(figure, fmt), u, "peer " if reference == "peer" else "", floor_name, _span(floor, fmt), u,
             _span(ratios, "%.2f"), len(ratios)))
    # A figure at its floor lands on either side of it by noise alone; one that lies below every sample of its
    # floor does less than the work it claims.
    if reference == "floor" and not may_beat_floor and statistics.median(figure) < min(floor):
        print("  BROKEN: %s beats its floor" % name)
        _failed.append(name)


def finish():
    """Exits non-zero when any figure beat its floor."""
    if _failed:
        print("benchmark broken: " + ", ".join(_failed), file=sys.stderr)
        sys.exit(1)
