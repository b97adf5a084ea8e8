#!/usr/bin/python3
"""The test calendar's meetings. `write_meetings.py FILE` writes them as iCalendar with
python3-icalendar; `write_meetings.py --dump FILE` prints what python3-icalendar reads back, one
field a line ("uid|field|value"), for the tests to compare with the meetings the plug-in reported."""
import sys
from datetime import datetime, timezone

from icalendar import Calendar, Event, vCalAddress, vText

LINK = "https://rooms.example.net/flex.html?roomdirect.html&key=Ab12Cd"

MEETINGS = [
    # uid, summary, location, description, start hour, attendees (cn, mail, role, partstat)
    ("m-location", "Weekly sync http://elsewhere.example/flex.html?roomdirect.html&key=S",
     "Room 4 " + LINK + " floor 2", "See you " + LINK + "x", 9,
     [("Ann Chair", "ann@example.net", "CHAIR", "ACCEPTED"),
      ("Bob Req", "bob@example.net", "REQ-PARTICIPANT", "NEEDS-ACTION"),
      ("Cy Opt", "cy@example.net", "OPT-PARTICIPANT", "TENTATIVE"),
      ("Di Info", "di@example.net", "NON-PARTICIPANT", "DECLINED")]),
    ("m-subject", "Planning " + LINK.replace("Ab12Cd", "Subj9"),
     "https://rooms.example.net/flex.html?roomdirect.html " + LINK, "", 11,
     [("Eve", "eve@example.net", "REQ-PARTICIPANT", "DELEGATED")]),
    ("m-body", "Review", "Board room", "Join:\n<" + LINK.replace("Ab12Cd", "Body7") + ">\nThanks", 13,
     [("Fay", "fay@example.net", "OPT-PARTICIPANT", "COMPLETED"),
      ("Gus", "gus@example.net", "REQ-PARTICIPANT", "IN-PROCESS")]),
    ("m-case", "Case", "https://rooms.example.net/FLEX.HTML?roomdirect.html&key=Up", "", 15, []),
    ("m-none", "Plain", "Kitchen", "", 16, []),
]


def write(path):
    cal = Calendar()
    cal.add("prodid", "-//Quilo tests//meetings//EN")
    cal.add("version", "2.0")
    for uid, summary, location, description, hour, attendees in MEETINGS:
        event = Event()
        event.add("uid", uid)
        event.add("summary", summary)
        event.add("location", location)
        if description:
            event.add("description", description)
        event.add("dtstart", datetime(2024, 1, 10, hour, 0, tzinfo=timezone.utc))
        event.add("dtend", datetime(2024, 1, 10, hour, 45, tzinfo=timezone.utc))
        organizer = vCalAddress("mailto:owner-%s@example.net" % uid)
        organizer.params["cn"] = vText("Owner " + uid)
        event["organizer"] = organizer
        for cn, mail, role, partstat in attendees:
            attendee = vCalAddress("mailto:" + mail)
            attendee.params["cn"] = vText(cn)
            attendee.params["role"] = vText(role)
            attendee.params["partstat"] = vText(partstat)
            event.add("attendee", attendee, encode=0)
        cal.add_component(event)
    with open(path, "wb") as f:
        f.write(cal.to_ical())


def dump(path):
    cal = Calendar.from_ical(open(path, "rb").read())
    for event in cal.walk("VEVENT"):
        uid = str(event["uid"])
        fields = {
            "summary": str(event.get("summary", "")),
            "location": str(event.get("location", "")),
            "description": str(event.get("description", "")),
            "start": event.decoded("dtstart").astimezone(timezone.utc).strftime("%Y%m%dT%H%M%SZ"),
            "end": event.decoded("dtend").astimezone(timezone.utc).strftime("%Y%m%dT%H%M%SZ"),
            "ownerName": str(event["organizer"].params.get("cn", "")),
            "ownerEmail": str(event["organizer"]).replace("mailto:", ""),
        }
        attendees = event.get("attendee", [])
        if not isinstance(attendees, list):
            attendees = [attendees]
        fields["attendees"] = ";".join(
            "%s,%s,%s,%s" % (a.params.get("cn", ""), str(a).replace("mailto:", ""), a.params.get("role", ""),
                             a.params.get("partstat", "")) for a in attendees)
        for name, value in fields.items():
            print("%s|%s|%s" % (uid, name, value.replace("\n", "\\n")))


if __name__ == "__main__":
    if sys.argv[1] == "--dump":
        dump(sys.argv[2])
    else:
        write(sys.argv[1])
