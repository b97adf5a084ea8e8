"""Zone transitions (zoneinfo) and occurrence lists (dateutil) for the calendar tests."""
import datetime as dt
import random
import zoneinfo

from dateutil import rrule

ZONES = ["America/New_York", "Europe/Berlin", "Australia/Sydney", "Australia/Lord_Howe", "Asia/Kolkata",
         "America/Santiago"]
UTC = dt.timezone.utc


def offset_at(zone, t):
    return int(dt.datetime.fromtimestamp(t, zone).utcoffset().total_seconds())


def transitions():
    """Per zone: the offset at 1970 and every change to 2038, found hour by hour and refined."""
    with open("zone-transitions.txt", "w") as out:
        for name in ZONES:
            zone = zoneinfo.ZoneInfo(name)
            t, end = 0, 2145916800
            current = offset_at(zone, t)
            out.write(f"zone {name} {current}\n")
            while t < end:
                step = t + 3600
                if offset_at(zone, step) != current:
                    lo, hi = t, step
                    while hi - lo > 1:
                        mid = (lo + hi) // 2
                        if offset_at(zone, mid) == current:
                            lo = mid
                        else:
                            hi = mid
                    current = offset_at(zone, hi)
                    out.write(f"{hi} {current}\n")
                t = step


# Rules the model expresses (RFC 5545 examples without BYSETPOS or date-only values), each with a
# start the rule matches.
RULES = [
    ("19970902T090000", "FREQ=DAILY;COUNT=10"),
    ("19970902T090000", "FREQ=DAILY;UNTIL=19971224T000000Z"),
    ("19970902T090000", "FREQ=DAILY;INTERVAL=2"),
    ("19970902T090000", "FREQ=DAILY;INTERVAL=10;COUNT=5"),
    ("19980101T090000", "FREQ=YEARLY;UNTIL=20000131T140000Z;BYMONTH=1;BYDAY=SU,MO,TU,WE,TH,FR,SA"),
    ("19980101T090000", "FREQ=DAILY;UNTIL=20000131T140000Z;BYMONTH=1"),
    ("19970902T090000", "FREQ=WEEKLY;COUNT=10"),
    ("19970902T090000", "FREQ=WEEKLY;UNTIL=19971224T000000Z"),
    ("19970902T090000", "FREQ=WEEKLY;INTERVAL=2;WKST=SU"),
    ("19970902T090000", "FREQ=WEEKLY;UNTIL=19971007T000000Z;WKST=SU;BYDAY=TU,TH"),
    ("19970902T090000", "FREQ=WEEKLY;COUNT=10;WKST=SU;BYDAY=TU,TH"),
    ("19970901T090000", "FREQ=WEEKLY;INTERVAL=2;UNTIL=19971224T000000Z;WKST=SU;BYDAY=MO,WE,FR"),
    ("19970902T090000", "FREQ=WEEKLY;INTERVAL=2;COUNT=8;WKST=SU;BYDAY=TU,TH"),
    ("19970905T090000", "FREQ=MONTHLY;COUNT=10;BYDAY=1FR"),
    ("19970905T090000", "FREQ=MONTHLY;UNTIL=19971224T000000Z;BYDAY=1FR"),
    ("19970907T090000", "FREQ=MONTHLY;INTERVAL=2;COUNT=10;BYDAY=1SU,-1SU"),
    ("19970922T090000", "FREQ=MONTHLY;COUNT=6;BYDAY=-2MO"),
    ("19970928T090000", "FREQ=MONTHLY;BYMONTHDAY=-3"),
    ("19970902T090000", "FREQ=MONTHLY;COUNT=10;BYMONTHDAY=2,15"),
    ("19970930T090000", "FREQ=MONTHLY;COUNT=10;BYMONTHDAY=1,-1"),
    ("19970910T090000", "FREQ=MONTHLY;INTERVAL=18;COUNT=10;BYMONTHDAY=10,11,12,13,14,15"),
    ("19970902T090000", "FREQ=MONTHLY;INTERVAL=2;BYDAY=TU"),
    ("19970610T090000", "FREQ=YEARLY;COUNT=10;BYMONTH=6,7"),
    ("19970310T090000", "FREQ=YEARLY;INTERVAL=2;COUNT=10;BYMONTH=1,2,3"),
    ("19970101T090000", "FREQ=YEARLY;INTERVAL=3;COUNT=10;BYYEARDAY=1,100,200"),
    ("19970519T090000", "FREQ=YEARLY;BYDAY=20MO"),
    ("19970512T090000", "FREQ=YEARLY;BYWEEKNO=20;BYDAY=MO"),
    ("19970313T090000", "FREQ=YEARLY;BYMONTH=3;BYDAY=TH"),
    ("19970605T090000", "FREQ=YEARLY;BYDAY=TH;BYMONTH=6,7,8"),
    ("19980213T090000", "FREQ=MONTHLY;BYDAY=FR;BYMONTHDAY=13"),
    ("19970913T090000", "FREQ=MONTHLY;BYDAY=SA;BYMONTHDAY=7,8,9,10,11,12,13"),
    ("19961105T090000", "FREQ=YEARLY;INTERVAL=4;BYMONTH=11;BYDAY=TU;BYMONTHDAY=2,3,4,5,6,7,8"),
    ("19970902T090000", "FREQ=HOURLY;INTERVAL=3;UNTIL=19970902T170000Z"),
    ("19970902T090000", "FREQ=MINUTELY;INTERVAL=15;COUNT=6"),
    ("19970902T090000", "FREQ=MINUTELY;INTERVAL=90;COUNT=4"),
    ("19970902T090000", "FREQ=DAILY;BYHOUR=9,10,11,12,13,14,15,16;BYMINUTE=0,20,40"),
    ("19970902T090000", "FREQ=MINUTELY;INTERVAL=20;BYHOUR=9,10,11,12,13,14,15,16"),
    ("19970805T090000", "FREQ=WEEKLY;INTERVAL=2;COUNT=4;BYDAY=TU,SU;WKST=MO"),
    ("19970805T090000", "FREQ=WEEKLY;INTERVAL=2;COUNT=4;BYDAY=TU,SU;WKST=SU"),
    ("20070115T090000", "FREQ=MONTHLY;BYMONTHDAY=15,30;COUNT=5"),
    # edge cases
    ("20240131T090000", "FREQ=MONTHLY"),
    ("20240229T090000", "FREQ=YEARLY"),
    ("20240101T100000", "FREQ=WEEKLY;BYDAY=MO,WE,FR;COUNT=4"),
    ("19700308T020000", "FREQ=YEARLY;BYMONTH=3;BYDAY=2SU"),
    ("20240101T090000", "FREQ=DAILY;INTERVAL=2"),
]


def seeded_rules(seed=11, n=30):
    rnd = random.Random(seed)
    out = []
    for _ in range(n):
        freq = rnd.choice(["DAILY", "WEEKLY", "MONTHLY", "YEARLY"])
        start = dt.datetime(rnd.randint(1995, 2025), rnd.randint(1, 12), rnd.randint(1, 28), rnd.randint(0, 23),
                            rnd.choice([0, 15, 30, 45]), 0)
        parts = [f"FREQ={freq}"]
        if rnd.random() < 0.5:
            parts.append(f"INTERVAL={rnd.randint(2, 4)}")
        end = rnd.random()
        if end < 0.3:
            parts.append(f"COUNT={rnd.randint(1, 40)}")
        elif end < 0.5:
            until = start + dt.timedelta(days=rnd.randint(30, 3000))
            parts.append("UNTIL=" + until.strftime("%Y%m%dT%H%M%SZ"))
        days = ["MO", "TU", "WE", "TH", "FR", "SA", "SU"]
        if freq == "WEEKLY" and rnd.random() < 0.6:
            chosen = sorted(rnd.sample(range(7), rnd.randint(1, 3)))
            if start.weekday() not in chosen:
                chosen = sorted(chosen + [start.weekday()])
            parts.append("BYDAY=" + ",".join(days[d] for d in chosen))
        if freq == "MONTHLY" and rnd.random() < 0.5:
            parts.append(f"BYMONTHDAY={start.day}")
        if freq == "YEARLY" and rnd.random() < 0.5:
            parts.append(f"BYMONTH={start.month}")
        out.append((start.strftime("%Y%m%dT%H%M%S"), ";".join(parts)))
    return out


def occurrences():
    """Per rule: its start, then the occurrences in the ten years from the start, read as UTC (also
    the floating reading) and in New York. A list stops after 200; "more" then says so."""
    new_york = zoneinfo.ZoneInfo("America/New_York")
    with open("rule-occurrences.txt", "w") as out:
        for start_text, rule_text in RULES + seeded_rules():
            out.write(f"rule {start_text} {rule_text}\n")
            for zone in (UTC, new_york):
                start = dt.datetime.strptime(start_text, "%Y%m%dT%H%M%S").replace(tzinfo=zone)
                rule = rrule.rrulestr(rule_text, dtstart=start)
                end = start + dt.timedelta(days=3652)
                found = []
                for d in rule.xafter(start, inc=True):
                    if d > end or len(found) == 201:
                        break
                    found.append(d)
                more = len(found) == 201
                words = [d.strftime("%Y%m%dT%H%M%S") for d in found[:200]]
                out.write(("more " if more else "all ") + " ".join(words) + "\n")


transitions()
occurrences()


def events(seed=5, n=40):
    """Events python3-icalendar writes, with the windows python3-recurring-ical-events finds them in and
    whether an occurrence covers chosen instants."""
    import icalendar
    import recurring_ical_events

    rnd = random.Random(seed)
    rules = ["FREQ=DAILY;COUNT=20", "FREQ=WEEKLY;BYDAY=MO,TH", "FREQ=MONTHLY;BYMONTHDAY=15", "FREQ=DAILY;INTERVAL=3",
             "FREQ=WEEKLY;INTERVAL=2;UNTIL=20251231T000000Z", "FREQ=YEARLY;BYMONTH=6", None]
    second = dt.timedelta(seconds=1)
    with open("event-windows.txt", "w") as out:
        for i in range(n):
            start = dt.datetime(2024, rnd.randint(1, 12), rnd.randint(1, 28), rnd.randint(0, 23), rnd.choice([0, 30]),
                                tzinfo=UTC)
            length = dt.timedelta(minutes=rnd.choice([30, 60, 90, 24 * 60, 50 * 60]))
            event = icalendar.Event()
            event.add("uid", str(i))
            event.add("dtstart", start)
            if rnd.random() < 0.5:
                event.add("dtend", start + length)
            else:
                event.add("duration", length)
            rule = rnd.choice(rules)
            if rule is not None:
                event.add("rrule", icalendar.vRecur.from_ical(rule))
            for _ in range(rnd.randint(0, 2)):
                event.add("rdate", start + dt.timedelta(days=rnd.randint(1, 400), hours=rnd.randint(0, 5)))
            calendar = icalendar.Calendar()
            calendar.add_component(event)
            every = list(recurring_ical_events.of(calendar).between(start, start + dt.timedelta(days=500)))
            for occurrence in rnd.sample(every, min(len(every), 2)):
                if occurrence["DTSTART"].dt != start:
                    event.add("exdate", occurrence["DTSTART"].dt)
            calendar = icalendar.Calendar()
            calendar.add_component(event)
            query = recurring_ical_events.of(calendar)
            out.write("event\n")
            for line in event.to_ical().decode().splitlines():
                name, value = line.split(":", 1)
                name = name.split(";")[0]
                if name in ("DTSTART", "DTEND", "DURATION", "RRULE", "RDATE", "EXDATE"):
                    out.write(f"{name}:{value}\n")
            stamp = lambda d: int(d.timestamp())
            for _ in range(15):
                a = start + dt.timedelta(minutes=rnd.randint(-600, 600 * 24 * 2))
                b = a + dt.timedelta(minutes=rnd.choice([1, 30, 600, 3000, 20000]))
                found = len(list(query.between(a, b))) > 0
                out.write(f"between {stamp(a)} {stamp(b)} {int(found)}\n")
            for occurrence in list(query.between(start, start + dt.timedelta(days=500)))[:8]:
                s, e = occurrence["DTSTART"].dt, occurrence["DTEND"].dt
                for t in (s, s + (e - s) / 2, e, s - second):
                    active = len(list(query.between(t, t + second))) > 0
                    out.write(f"active {stamp(t)} {int(active)}\n")
            out.write("end\n")


events()
