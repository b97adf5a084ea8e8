"""The figures scripts/demo and scripts/call hold the programs to, read from the application's engine log,
the bot's output, the X server and screenshots: each command prints its figures and exits 1 when they
fall short."""
import ctypes, ctypes.util, json, re, subprocess, sys

def reports(log, since=0):
    """The application's statistics reports logged after the line numbered `since`, in order."""
    found = []
    with open(log, errors="replace") as f:
        for number, line in enumerate(f, 1):
            if number <= since:
                continue
            m = re.search(r"QuiloRoomStatisticsAsyncRun: (\{.*\})\s*$", line)
            if not m:
                continue
            try:
                found.append(json.loads(m.group(1)))
            except ValueError:
                pass
    return found

def remote_videos(report):
    """The remote video sources of a report by participant name and kind: (name, kind, record)."""
    found = []
    def walk(node):
        if isinstance(node, dict):
            for kind in ("remoteCameraStats", "remoteWindowShareStats"):
                if isinstance(node.get(kind), list):
                    for record in node[kind]:
                        if isinstance(record, dict):
                            found.append((str(node.get("name", "-")), kind[6:-5].lower(), record))
            for value in node.values():
                walk(value)
        elif isinstance(node, list):
            for value in node:
                walk(value)
    walk(report)
    return found

def stats(log, least):
    """The bot's camera at its best in the application's statistics: fpsDecoded fpsRendered."""
    best = None
    rate = lambda c: min(c.get("fpsDecoded", 0), c.get("fpsRendered", 0))
    for report in reports(log):
        for _, kind, camera in remote_videos(report):
            if kind == "camera" and (best is None or rate(camera) > rate(best)):
                best = camera
    if best is None:
        print("nothing")
        return 1
    decoded, rendered = best.get("fpsDecoded", 0), best.get("fpsRendered", 0)
    print(decoded, rendered)
    return 0 if decoded >= least and rendered >= least else 1

def display(name):
    x = ctypes.CDLL(ctypes.util.find_library("X11"))
    x.XOpenDisplay.restype = ctypes.c_void_p
    d = x.XOpenDisplay(name.encode())
    if not d:
        sys.exit("no display " + name)
    return x, d

def screen_size(name):
    x, d = display(name)
    x.XDefaultScreen.argtypes = [ctypes.c_void_p]
    x.XDisplayWidth.argtypes = x.XDisplayHeight.argtypes = [ctypes.c_void_p, ctypes.c_int]
    screen = x.XDefaultScreen(d)
    print("%dx%d" % (x.XDisplayWidth(d, screen), x.XDisplayHeight(d, screen)))
    return 0

def bot_lines(path):
    """The bot's decoded-media lines, each ending with its time: per video source its last frame count
    and size, per audio source its (time, frequency) seconds, and the time of the last decoded line.
    The bot's lines after the last source left (its own leaving and stopping) are no part of the call:
    counted, the seconds the bot took to stop were seconds without the tone."""
    frames, size, heard, last = {}, {}, {}, None
    with open(path, errors="replace") as f:
        for line in f:
            m = re.match(r"(.*) @([0-9.]+)$", line.rstrip("\n"))
            if not m:
                continue
            text, at = m.group(1), float(m.group(2))
            v = re.match(r"decoded video (\S+) frames (\d+) last \S+ delay \S+ ms size (\d+x\d+)$", text)
            if v:
                frames[v.group(1)] = int(v.group(2))
                size[v.group(1)] = v.group(3)
                last = at
            a = re.match(r"decoded audio (\S+) tone ([0-9.]+) Hz", text)
            if a:
                heard.setdefault(a.group(1), []).append((at, float(a.group(2))))
                last = at
    return frames, size, heard, last

def bot(path, screen, tone, tolerance, required):
    """The application's screen and tone as the bot decoded them; each line ends with its time."""
    frames, size, heard, last = bot_lines(path)
    tones = sorted(t for source in heard.values() for t in source)
    share = max(frames, key=frames.get) if frames else None
    shown = frames.get(share, 0)
    # The seconds after the first one decoded, and how many of them the tone was heard in.
    seconds = round(last - tones[0][0]) if tones else 0
    heard = sum(1 for _, hz in tones[1:] if abs(hz - tone) <= tolerance)
    part = min(1.0, heard / seconds) if seconds > 0 else 0.0
    print("%d %s %d %d %.0f" % (shown, size.get(share, "0x0"), heard, seconds, 100 * part))
    return 0 if shown >= 20 and size.get(share) == screen and seconds >= 5 and part >= required else 1

def renderer(x, d):
    """The engine's window inside the application's, the one below its top level that takes the close
    protocol: its place on the screen and its size."""
    x.XDefaultRootWindow.restype = ctypes.c_ulong
    x.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
    x.XQueryTree.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.POINTER(ctypes.c_ulong),
                             ctypes.POINTER(ctypes.c_ulong), ctypes.POINTER(ctypes.POINTER(ctypes.c_ulong)),
                             ctypes.POINTER(ctypes.c_uint)]
    x.XFetchName.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.POINTER(ctypes.c_char_p)]
    x.XGetWMProtocols.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.POINTER(ctypes.POINTER(ctypes.c_ulong)),
                                  ctypes.POINTER(ctypes.c_int)]
    x.XGetGeometry.argtypes = [ctypes.c_void_p, ctypes.c_ulong] + [ctypes.c_void_p] * 7
    x.XTranslateCoordinates.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_ulong, ctypes.c_int,
                                        ctypes.c_int] + [ctypes.c_void_p] * 3
    root = x.XDefaultRootWindow(d)
    def children(w):
        r, p, c, n = ctypes.c_ulong(), ctypes.c_ulong(), ctypes.POINTER(ctypes.c_ulong)(), ctypes.c_uint()
        if not x.XQueryTree(d, w, ctypes.byref(r), ctypes.byref(p), ctypes.byref(c), ctypes.byref(n)):
            return []
        return [c[i] for i in range(n.value)]
    def find(w):
        for c in children(w):
            protocols, n = ctypes.POINTER(ctypes.c_ulong)(), ctypes.c_int()
            if x.XGetWMProtocols(d, c, ctypes.byref(protocols), ctypes.byref(n)) and n.value > 0:
                return c
            found = find(c)
            if found:
                return found
        return 0
    for top in children(root):
        name = ctypes.c_char_p()
        if not (x.XFetchName(d, top, ctypes.byref(name)) and name.value == b"QuiloConnector App"):
            continue
        w = find(top)
        if w:
            r, gx, gy = ctypes.c_ulong(), ctypes.c_int(), ctypes.c_int()
            g = [ctypes.c_uint() for _ in range(4)]
            sx, sy, child = ctypes.c_int(), ctypes.c_int(), ctypes.c_ulong()
            x.XGetGeometry(d, w, ctypes.byref(r), ctypes.byref(gx), ctypes.byref(gy), *[ctypes.byref(v) for v in g])
            x.XTranslateCoordinates(d, w, root, 0, 0, ctypes.byref(sx), ctypes.byref(sy), ctypes.byref(child))
            return sx.value, sy.value, g[0].value, g[1].value
    return None

def picture(name, png):
    """The part of a tile, in percent, that the bot's colour bars cover in the renderer window's part of
    the screenshot; a tile is at most the largest 16:9 rectangle of the window."""
    x, d = display(name)
    place = renderer(x, d)
    if place is None:
        print("0 no-window")
        return 1
    left, top, width, height = place
    probe = subprocess.run(["ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries",
                            "stream=width,height", "-of", "csv=p=0:s=x", png], capture_output=True, text=True)
    shot_width, shot_height = (int(v) for v in probe.stdout.strip().split("x"))
    raw = subprocess.run(["ffmpeg", "-loglevel", "error", "-i", png, "-f", "rawvideo", "-pix_fmt", "rgb24", "-"],
                         capture_output=True).stdout
    x0, x1 = max(0, left), min(shot_width, left + width)
    bars = 0
    for row in range(max(0, top), min(shot_height, top + height)):
        start = (row * shot_width + x0) * 3
        line = raw[start:start + (x1 - x0) * 3]
        for i in range(0, len(line), 3):
            on = [c > 120 for c in line[i:i + 3]]
            off = [c < 80 for c in line[i:i + 3]]
            # Yellow, cyan, green, magenta, red or blue: each channel clearly on or off, not all alike.
            bars += all(a or b for a, b in zip(on, off)) and any(on) and not all(on)
    tile = min(width, height * 16 // 9) * min(height, width * 9 // 16)
    percent = 100.0 * bars / tile if tile > 0 else 0.0
    print("%.0f %dx%d" % (percent, width, height))
    return 0 if percent >= 20 else 1

def lines(log):
    """The number of lines the file holds now: where a measurement window starts."""
    with open(log, errors="replace") as f:
        print(sum(1 for _ in f))
    return 0

def sources(log, camera_least, share_least, count):
    """The remote video sources of the application's reports, each at its best as
    name:kind:decoded/rendered (frames a second), and whether `count` of them were decoded and drawn at
    their kind's least rate."""
    best = {}
    rate = lambda r: min(r.get("fpsDecoded", 0), r.get("fpsRendered", 0))
    for report in reports(log):
        for name, kind, record in remote_videos(report):
            key = (name, kind)
            if key not in best or rate(record) > rate(best[key]):
                best[key] = record
    shown = 0
    figures = []
    for (name, kind), record in best.items():
        decoded, rendered = record.get("fpsDecoded", 0), record.get("fpsRendered", 0)
        least = camera_least if kind == "camera" else share_least
        figures.append("%s:%s:%s/%s" % (name[:8], kind, decoded, rendered))
        shown += decoded >= least and rendered >= least
    print(" ".join(figures) if figures else "nothing")
    return 0 if shown >= count else 1

def sample(log, since):
    """The application's reports after the line numbered `since`: the decoded rates of the remote cameras
    and of the shares summed (each report's rate is that of its last second, so the window's is their
    mean over its reports), the fewest of any source, over all of them so far the key-frame requests
    (codecFir), NACKs, packets lost and packets recovered, the key-frame requests since the last report
    before that line, and of those the ones for the shares. Exits 1 until one came."""
    found = reports(log, since)
    if not found:
        print("no report")
        return 1
    before = reports(log)[:-len(found)]
    samples = [remote_videos(report) for report in found]
    mean = lambda values: int(round(sum(values) / len(values)))
    rate = lambda videos, kind: sum(r.get("fpsDecoded", 0) for _, k, r in videos if k == kind)
    total = lambda videos, field: sum(r.get(field, 0) for _, _, r in videos)
    shares = lambda videos: [v for v in videos if v[1] == "windowshare"]
    videos = samples[-1]
    firs = total(videos, "codecFir")
    earlier = remote_videos(before[-1]) if before else []
    print("%d %d %d %d %d %d %d %d %d" % (mean([rate(v, "camera") for v in samples]),
                                          mean([rate(v, "windowshare") for v in samples]),
                                          mean([min((r.get("fpsDecoded", 0) for _, _, r in v), default=0)
                                                for v in samples]), firs,
                                          total(videos, "codecNacks"), total(videos, "receiveNetworkPacketsLost"),
                                          total(videos, "receiveNetworkRecoveredWithFec"),
                                          firs - total(earlier, "codecFir"),
                                          total(shares(videos), "codecFir") - total(shares(earlier), "codecFir")))
    return 0

def bot_requests(path, start, end):
    """The key-frame requests the bot's camera took between the two times (of its lines' stamps)."""
    counts = [0, 0]
    with open(path, errors="replace") as f:
        for line in f:
            m = re.match(r"key frame requests (\d+) @([0-9.]+)$", line.rstrip("\n"))
            if m:
                for i, at in enumerate((start, end)):
                    if float(m.group(2)) <= at:
                        counts[i] = int(m.group(1))
    print(counts[1] - counts[0])
    return 0

def bot_frames(path, start, end):
    """The pictures the bot decoded a second between the two times (of its lines' stamps), over all its
    remote video sources, and the fewest of any source."""
    counts = {}
    with open(path, errors="replace") as f:
        for line in f:
            m = re.match(r"decoded video (\S+) frames (\d+) .* @([0-9.]+)$", line.rstrip("\n"))
            if not m:
                continue
            at, frames = float(m.group(3)), int(m.group(2))
            first, last = counts.get(m.group(1), (0, 0))
            if at <= start:
                first = frames
            if at <= end:
                last = frames
            counts[m.group(1)] = (first, last)
    rates = [(last - first) / (end - start) for first, last in counts.values()]
    print("%.1f %.1f" % (sum(rates), min(rates, default=0)))
    return 0

def bot_delays(path, start, end, limit):
    """The bot's capture-to-decoding delays between the two times (of its lines' stamps), each the
    median of a second of one video source: how many seconds told one, the median of those and the
    worst. It holds when there is one and the worst is within the limit (ms)."""
    delays = []
    with open(path, errors="replace") as f:
        for line in f:
            m = re.match(r"decoded video \S+ frames \d+ last \S+ delay (-?\d+) ms .* @([0-9.]+)$", line.rstrip("\n"))
            # -1: no picture of the second told its capture time.
            if m and start < float(m.group(2)) <= end and int(m.group(1)) >= 0:
                delays.append(int(m.group(1)))
    delays.sort()
    median = delays[(len(delays) - 1) // 2] if delays else -1
    worst = delays[-1] if delays else -1
    print("%d %d %d" % (len(delays), median, worst))
    return 0 if delays and worst <= limit else 1

def camera_rates(log, since, user, least):
    """The user's camera in each of the application's reports after the line numbered `since`: the
    lesser of its decoded and drawn rates; how many reports, the worst and the rates. It holds when
    one came and none fell below the least."""
    rates = []
    def walk(node):
        if isinstance(node, dict):
            if node.get("userId") == user and isinstance(node.get("remoteCameraStats"), list):
                for c in node["remoteCameraStats"]:
                    if isinstance(c, dict):
                        rates.append(min(c.get("fpsDecoded", 0), c.get("fpsRendered", 0)))
                return
            for value in node.values():
                walk(value)
        elif isinstance(node, list):
            for value in node:
                walk(value)
    for report in reports(log, since):
        walk(report)
    print(len(rates), min(rates, default=-1), ",".join(map(str, rates)) or "-")
    return 0 if rates and min(rates) >= least else 1

def bot_bandwidth(path, start, end):
    """The medians of the bot's camera rate control between the two times (kbit/s): the estimate, the
    encoders' target, what they encoded and what was sent."""
    columns = [[], [], [], []]
    with open(path, errors="replace") as f:
        for line in f:
            m = re.match(r"bandwidth video available (\d+) target (\d+) encoded (\d+) sent (\d+) .* @([0-9.]+)$",
                         line.rstrip("\n"))
            if m and start < float(m.group(5)) <= end:
                for i in range(4):
                    columns[i].append(int(m.group(i + 1)) / 1000)
    medians = [sorted(c)[(len(c) - 1) // 2] if c else -1 for c in columns]
    print(" ".join("%.0f" % v for v in medians))
    return 0 if columns[0] else 1

def bot_repeats(path, start, end, longest_limit, count_limit, least):
    """The pictures the bot saw repeated between the two times (of its lines' stamps): how many lasted
    `least` ms or more, the longest (ms), when it gave way (the stamp) and its picture's number. A repeat
    is one picture decoded again and again until another comes: a person sees it still. It holds when
    none lasted longer than the limit (ms) and no more than count_limit a minute lasted `least`."""
    count, longest, at, number = 0, 0, 0.0, -1
    with open(path, errors="replace") as f:
        for line in f:
            m = re.match(r"decoded video \S+ repeated (\d+) for (\d+) ms pictures \d+ @([0-9.]+)$", line.rstrip("\n"))
            if not m or not start < float(m.group(3)) <= end:
                continue
            count += int(m.group(2)) >= least
            if int(m.group(2)) > longest:
                longest, at, number = int(m.group(2)), float(m.group(3)), int(m.group(1))
    print("%d %d %.3f %d" % (count, longest, at, number))
    return 0 if longest <= longest_limit and count * 60 <= count_limit * (end - start) else 1

def bot_bandwidth_around(path, at, before, after):
    """The bot's camera rate control in the seconds around a time (of its lines' stamps): per second
    the estimate, the encoders' target and output and what was sent (kbit/s), "-" where none came."""
    seconds = []
    with open(path, errors="replace") as f:
        for line in f:
            m = re.match(r"bandwidth video available (\d+) target (\d+) encoded (\d+) sent (\d+) .* @([0-9.]+)$",
                         line.rstrip("\n"))
            if m and at - before <= float(m.group(5)) <= at + after:
                seconds.append("%+.0fs:%s" % (float(m.group(5)) - at,
                                               "/".join("%.0f" % (int(m.group(i + 1)) / 1000) for i in range(4))))
    print(",".join(seconds) or "-")
    return 0

def call_bot(path, screen, tolerance, required, *tones):
    """What the bot decoded of the applications: per video source its frames and size, per tone the
    part of the seconds after the first that an audio source of its own played it in. It holds when
    as many video sources as tones were decoded at the screen's size, 20 frames or more each, and each
    tone was heard for the part required."""
    frames, size, heard, last = bot_lines(path)
    figures, ok = [], True
    shares = sorted((s for s in frames if size[s] == screen), key=frames.get, reverse=True)[:len(tones)]
    ok = len(shares) == len(tones) and all(frames[s] >= 20 for s in shares)
    figures.append("video " + (",".join("%d@%s" % (frames[s], size[s]) for s in frames) or "none"))
    used = set()
    for tone in tones:
        best = (0, 0, 0.0, None)
        for source, seconds in heard.items():
            if source in used:
                continue
            span = round(last - seconds[0][0])
            count = sum(1 for _, hz in seconds[1:] if abs(hz - tone) <= tolerance)
            part = min(1.0, count / span) if span > 0 else 0.0
            if part > best[2]:
                best = (count, span, part, source)
        used.add(best[3])
        figures.append("tone %g %d/%d %.0f%%" % (tone, best[0], best[1], 100 * best[2]))
        ok = ok and best[1] >= 5 and best[2] >= required
    print(" ".join(figures))
    return 0 if ok else 1

if __name__ == "__main__":
    command = sys.argv[1]
    if command == "lines":
        sys.exit(lines(sys.argv[2]))
    if command == "sources":
        sys.exit(sources(sys.argv[2], float(sys.argv[3]), float(sys.argv[4]), int(sys.argv[5])))
    if command == "sample":
        sys.exit(sample(sys.argv[2], int(sys.argv[3])))
    if command == "bot-requests":
        sys.exit(bot_requests(sys.argv[2], float(sys.argv[3]), float(sys.argv[4])))
    if command == "bot-frames":
        sys.exit(bot_frames(sys.argv[2], float(sys.argv[3]), float(sys.argv[4])))
    if command == "camera-rates":
        sys.exit(camera_rates(sys.argv[2], int(sys.argv[3]), sys.argv[4], float(sys.argv[5])))
    if command == "bot-bandwidth":
        sys.exit(bot_bandwidth(sys.argv[2], float(sys.argv[3]), float(sys.argv[4])))
    if command == "bot-delays":
        sys.exit(bot_delays(sys.argv[2], float(sys.argv[3]), float(sys.argv[4]), float(sys.argv[5])))
    if command == "bot-repeats":
        sys.exit(bot_repeats(sys.argv[2], float(sys.argv[3]), float(sys.argv[4]), float(sys.argv[5]),
                             float(sys.argv[6]), float(sys.argv[7])))
    if command == "bot-bandwidth-around":
        sys.exit(bot_bandwidth_around(sys.argv[2], float(sys.argv[3]), float(sys.argv[4]), float(sys.argv[5])))
    if command == "call-bot":
        sys.exit(call_bot(sys.argv[2], sys.argv[3], float(sys.argv[4]), float(sys.argv[5]),
                          *(float(t) for t in sys.argv[6:])))
    if command == "stats":
        sys.exit(stats(sys.argv[2], float(sys.argv[3])))
    if command == "screen-size":
        sys.exit(screen_size(sys.argv[2]))
    if command == "bot":
        sys.exit(bot(sys.argv[2], sys.argv[3], float(sys.argv[4]), float(sys.argv[5]), float(sys.argv[6])))
    if command == "picture":
        sys.exit(picture(sys.argv[2], sys.argv[3]))
    sys.exit("unknown command " + command)
