#!/usr/bin/env python3
"""A script host as an outside program is one: Debian's python3 loads libquilo through ctypes, starts
the script binding and drives the engine by request texts alone, draining and acknowledging its
events. One report line per finding, then "done"; "failed WHAT" and exit 1 when a step does not
come.

  script_host.py connector LIBRARY HOST TOKEN DISPLAY-NAME RESOURCE-ID REPORT
    A connector joins a room of the local conference service:
    success                      QuiloConnectorOnSuccess arrived
    joined NAME FORM             QuiloConnectorOnParticipantJoined, with the participant's form
    stats USERS                  GetStatsJson parsed by json.loads; how many "userStats" it holds
    disconnected REASON          QuiloConnectorOnDisconnected
    resolves 0|1                 whether the connector still resolves after destruct and acknowledgements
    token 0|1                    whether any reply or event held the token

  script_host.py xmpp LIBRARY PORT CA-FILE PASSWORD OCCUPANT CTL ROOM REPORT
    Two users of one endpoint sign in to ejabberd (alice and bob, PASSWORD each, over STARTTLS on
    PORT); alice enters ROOM, where the slixmpp OCCUPANT script (dave, the same password) joins,
    speaks, sets the subject and leaves; then alice calls bob, found among CTL's connected users
    (CTL is the server's ejabberdctl command line), bob accepts and hangs up:
    login USER RESULT            QuiloUserOnLoginComplete
    created RESULT               QuiloUserOnRoomCreated
    entered RESULT               QuiloRoomOnEntered
    joined FORM                  QuiloRoomOnParticipantJoined, with the participant's form
    message NAME BODY            QuiloRoomOnMessageReceived
    subject TEXT                 QuiloRoomOnSetSubject
    left NAME                    QuiloRoomOnParticipantLeft
    exited REASON                QuiloRoomOnExited
    call RESULT                  alice's QuiloUserOnCallCreated
    offered CONTACT-OR-NONE      bob's QuiloUserOnCallCreatedByInvite
    initiated USER RESULT FORM   each side's QuiloCallOnInitiated, with the peer's participant form
    ended REASON                 alice's QuiloCallOnEnded
    resolving N                  how many of the objects the script held still resolve after the
                                 destructs and acknowledgements
    password 0|1                 whether any reply or event held the password

  script_host.py monitor LIBRARY REPORT
    The screen of $DISPLAY, its root painted pure red through libX11, seen as the endpoint's monitor;
    a frame listener set from the script, each frame's planes read in the process through ctypes from
    "data" at their offsets and pitches:
    added NAME                   QuiloEndpointOnLocalMonitorAdded
    frame FORMAT WxH             the first frame's format and size
    form FORM                    the first frame's form
    planes MEAN...               the first frame's mean value of each byte of a pixel in each plane
    frames N                     how many frames came and were acknowledged
    resolving N                  how many of those frames still resolve after their acknowledgements
"""
import ctypes
import json
import os
import subprocess
import sys
import time
import urllib.parse

SCENARIO, LIBRARY = sys.argv[1:3]
REPORT = sys.argv[-1]
LIMIT = 120
report = open(REPORT, "w")
texts = []


def out(line):
    report.write(line + "\n")
    report.flush()


def fail(what):
    out("failed " + what)
    sys.exit(1)


lib = ctypes.CDLL(LIBRARY)
lib.ZelAllocatorGetDefault.restype = ctypes.c_void_p
ALLOCATOR = ctypes.c_void_p(lib.ZelAllocatorGetDefault())


class ZelString(ctypes.Structure):
    _fields_ = [("allocator", ctypes.c_void_p), ("data", ctypes.c_void_p), ("size", ctypes.c_uint32),
                ("capacity", ctypes.c_uint32)]


def request(text):
    """The reply of one request as a JSON value; None when the binding did not handle it."""
    source, reply = ZelString(), ZelString()
    lib.ZelStringConstructCStr(ctypes.byref(source), text.encode(), ALLOCATOR)
    lib.ZelStringConstructCStr(ctypes.byref(reply), b"", ALLOCATOR)
    handled = lib.QuiloClientElectronRequest(ctypes.byref(source), ctypes.byref(reply))
    answer = ctypes.string_at(reply.data, reply.size).decode() if reply.data else ""
    lib.ZelStringDestruct(ctypes.byref(source))
    lib.ZelStringDestruct(ctypes.byref(reply))
    texts.append(answer)
    return json.loads(answer) if handled else None


def call(name, **params):
    return request("x/" + name + "?" + urllib.parse.urlencode(params))


def ret(name, **params):
    """The request's "retValue"; fails the run when the request itself failed."""
    reply = call(name, **params)
    if reply is None or reply.get("result") != "ok":
        fail("%s %s" % (name, reply))
    return reply.get("data", {}).get("retValue")


# The acknowledgement parameters that give back an object of each kind (a call and a connector are
# both "c", but no event carries the two).
PARAMS = {"QuiloConnector": ("c",), "QuiloCall": ("c", "call"), "QuiloUser": ("u",), "QuiloEndpoint": ("e",),
          "QuiloRoom": ("room", "r"), "QuiloParticipant": ("participant", "p"), "QuiloLocalCamera": ("localCamera",),
          "QuiloLocalMonitor": ("localMonitor",),
          "QuiloNetworkInterface": ("networkInterface",), "QuiloRemoteCamera": ("remoteCamera",),
          "QuiloRemoteMicrophone": ("remoteMicrophone",), "QuiloRemoteWindowShare": ("remoteWindowShare",),
          "QuiloVideoFrame": ("videoFrame",), "QuiloAudioFrame": ("audioFrame",)}


def acknowledge(record):
    """Every object the record names goes back by its acknowledgement parameters."""
    params = {}
    for value in record.values():
        if isinstance(value, dict) and "objId" in value:
            for param in PARAMS.get(value.get("objType"), ()):
                params[param] = value["objId"]
    call(record["callback"] + "Complete", **params)


class Events:
    """Records drained from the binding, each acknowledged as it comes."""

    def __init__(self):
        self.seen = []

    def drain(self):
        for record in call("GetCallbacks").get("data", []):
            acknowledge(record)
            # Log lines are searched in the texts alone.
            if record["callback"] != "QuiloEndpointOnLog":
                self.seen.append(record)

    def await_event(self, name, match=lambda record: True):
        """The first record of that event that matches, taken from those seen."""
        deadline = time.monotonic() + LIMIT
        while time.monotonic() < deadline:
            self.drain()
            for record in self.seen:
                if record["callback"] == name and match(record):
                    self.seen.remove(record)
                    return record
            time.sleep(0.05)
        fail("%s; seen %s" % (name, sorted(set(r["callback"] for r in self.seen))))


def object_id(record, type_name):
    value = record.get(type_name)
    return value["objId"] if isinstance(value, dict) and "objId" in value else None


def connector(host, token, name, resource):
    events = Events()
    if not lib.QuiloClientElectronInitialize():
        fail("initialize")
    reply = call("QuiloConnectorConstruct", viewId="", viewStyle="QUILO_CONNECTORVIEWSTYLE_Default",
                 remoteParticipants=4, logFileFilter="", logFileName="", userData=0)
    if reply is None or reply["result"] != "ok":
        fail("construct %s" % reply)
    c = reply["data"]["QuiloConnector"]["objId"]
    if not ret("QuiloConnectorRegisterParticipantEventListener", c=c):
        fail("participant listener")
    if not ret("QuiloConnectorRegisterLogEventListener", c=c, filter="info"):
        fail("log listener")
    if not ret("QuiloConnectorConnect", c=c, host=host, token=token, displayName=name, resourceId=resource):
        fail("connect")
    events.await_event("QuiloConnectorOnSuccess")
    out("success")
    joined = events.await_event("QuiloConnectorOnParticipantJoined")
    participant = joined.get("QuiloParticipant", {})
    out("joined %s %s" % (participant.get("name", ""), json.dumps(participant, sort_keys=True)))
    stats = json.loads(ret("QuiloConnectorGetStatsJson", c=c))
    out("stats %d" % len(stats.get("userStats", [])))
    call("QuiloConnectorDisconnect", c=c)
    disconnected = events.await_event("QuiloConnectorOnDisconnected")
    out("disconnected %s" % disconnected.get("reason", "-"))
    call("QuiloConnectorUnregisterLogEventListener", c=c)
    call("QuiloConnectorUnregisterParticipantEventListener", c=c)
    call("QuiloConnectorDestruct", c=c)
    # Whatever came meanwhile is acknowledged too; then the connector's identity resolves no more.
    for _ in range(20):
        events.drain()
        time.sleep(0.05)
    out("resolves %d" % (call("QuiloConnectorGetState", c=c)["result"] == "ok"))
    out("token %d" % any(token in t for t in texts))
    lib.QuiloClientElectronUninitialize()


def end_with_parent():
    """A host that dies leaves no occupant behind (PR_SET_PDEATHSIG, SIGTERM)."""
    ctypes.CDLL(None).prctl(1, 15)


class Occupant:
    """The slixmpp occupant: commands on its input, its lines read as they come."""

    def __init__(self, script, port, ca, password, log):
        # The sanitizer runtime is this process's, not the occupant's.
        env = {k: v for k, v in os.environ.items() if k not in ("LD_PRELOAD", "ASAN_OPTIONS")}
        self.log = log
        self.process = subprocess.Popen(["/usr/bin/python3", script, "dave@localhost", password, "dave", ca, port],
                                        stdin=subprocess.PIPE, stdout=open(log, "w"), stderr=subprocess.STDOUT,
                                        env=env, text=True, preexec_fn=end_with_parent)

    def said(self, start):
        deadline = time.monotonic() + LIMIT
        while time.monotonic() < deadline:
            with open(self.log) as f:
                if any(line.startswith(start) for line in f):
                    return
            time.sleep(0.05)
        fail("the occupant did not say %r" % start)

    def tell(self, command):
        self.process.stdin.write(command + "\n")
        self.process.stdin.flush()

    def stop(self):
        self.process.stdin.close()
        self.process.terminate()
        self.process.wait(30)


def xmpp(port, ca, password, occupant_script, ctl, room):
    events = Events()
    if not lib.QuiloClientElectronInitialize():
        fail("initialize")
    # Every line of every category on stderr, for the test to search for the password.
    e = call("QuiloEndpointConstruct", consoleLogFilter="all")["data"]["QuiloEndpoint"]["objId"]
    if not ret("QuiloEndpointRegisterLogEventListener", e=e, filter="all"):
        fail("log listener")
    users = {}
    for name in ("alice", "bob"):
        u = call("QuiloUserConstruct", endpoint=e)["data"]["QuiloUser"]["objId"]
        users[name] = u
        call("QuiloUserSetCA", u=u, caFilePath=ca)
        if not ret("QuiloUserLogin", u=u, username=name + "@localhost", password=password, host="localhost", port=port,
                   serviceType="xmpp"):
            fail("login " + name)
        done = events.await_event("QuiloUserOnLoginComplete", lambda r: object_id(r, "QuiloUser") == u)
        out("login %s %s" % (name, done.get("result", "-")))
    alice, bob = users["alice"], users["bob"]

    # A room of that id, entered; the occupant comes, speaks, sets the subject and goes.
    if not ret("QuiloUserCreateRoomWithId", u=alice, id=room, createToken="rt"):
        fail("create room")
    created = events.await_event("QuiloUserOnRoomCreated")
    out("created %s" % created.get("result", "-"))
    r = object_id(created, "QuiloRoom")
    if r is None:
        fail("no room in %s" % created)
    for listener in ("Participant", "Message", "Subject"):
        if not ret("QuiloRoomRegister%sEventListener" % listener, r=r):
            fail(listener + " listener")
    if not ret("QuiloRoomEnter", r=r):
        fail("enter")
    out("entered %s" % events.await_event("QuiloRoomOnEntered").get("result", "-"))
    occupant = Occupant(occupant_script, port, ca, password, REPORT + ".occupant")
    occupant.said("ready")
    occupant.tell("join " + room)
    joined = events.await_event("QuiloRoomOnParticipantJoined")
    out("joined %s" % json.dumps(joined.get("QuiloParticipant", {}), sort_keys=True))
    occupant.tell("say %s 11 hello there" % room)
    message = events.await_event("QuiloRoomOnMessageReceived")
    out("message %s %s" % (message.get("QuiloParticipant", {}).get("name", "-"),
                           message.get("QuiloChatMessage", {}).get("body", "-")))
    occupant.tell("subject %s Plans" % room)
    out("subject %s" % events.await_event("QuiloRoomOnSetSubject", lambda r: r.get("subject")).get("subject"))
    occupant.tell("leave " + room)
    left = events.await_event("QuiloRoomOnParticipantLeft")
    out("left %s" % left.get("QuiloParticipant", {}).get("name", "-"))
    occupant.stop()
    if not ret("QuiloRoomLeave", r=r):
        fail("leave")
    out("exited %s" % events.await_event("QuiloRoomOnExited").get("reason", "-"))
    for listener in ("Participant", "Message", "Subject"):
        call("QuiloRoomUnregister%sEventListener" % listener, r=r)

    # A call goes to one place where the user is signed in.
    resources = subprocess.run(ctl + " connected_users", shell=True, capture_output=True, text=True,
                               env={k: v for k, v in os.environ.items() if k not in ("LD_PRELOAD", "ASAN_OPTIONS")})
    bobs = [line for line in resources.stdout.split() if line.startswith("bob@localhost/")]
    if not bobs:
        fail("bob is not connected: %s" % resources.stdout)
    if not ret("QuiloUserRegisterCallEventListener", u=bob):
        fail("call listener")
    if not ret("QuiloUserCreateCall", u=alice, userId=bobs[0], createToken="ct"):
        fail("create call")
    created = events.await_event("QuiloUserOnCallCreated")
    out("call %s" % created.get("result", "-"))
    outgoing = object_id(created, "QuiloCall")
    if outgoing is None or not ret("QuiloCallInitiate", c=outgoing):
        fail("initiate")
    offered = events.await_event("QuiloUserOnCallCreatedByInvite")
    incoming = object_id(offered, "QuiloCall")
    out("offered %s" % (offered.get("QuiloContact", {}).get("id") or "none"))
    call("QuiloCallAccept", c=incoming)
    for name, c in (("alice", outgoing), ("bob", incoming)):
        initiated = events.await_event("QuiloCallOnInitiated", lambda record: object_id(record, "QuiloCall") == c)
        out("initiated %s %s %s" % (name, initiated.get("result", "-"),
                                    json.dumps(initiated.get("QuiloParticipant", {}), sort_keys=True)))
    call("QuiloCallHangUp", c=incoming)
    ended = events.await_event("QuiloCallOnEnded", lambda record: object_id(record, "QuiloCall") == outgoing)
    out("ended %s" % ended.get("reason", "-"))

    # Everything the script holds goes back; then nothing it was given resolves.
    call("QuiloEndpointUnregisterLogEventListener", e=e)
    for destruct, obj in (("QuiloCallDestruct", outgoing), ("QuiloCallDestruct", incoming), ("QuiloRoomDestruct", r)):
        call(destruct, obj=obj)
    for u in (alice, bob):
        call("QuiloUserLogout", user=u)
        call("QuiloUserDestruct", obj=u)
    call("QuiloEndpointDestruct", obj=e)
    for _ in range(20):
        events.drain()
        time.sleep(0.05)
    checks = [("QuiloCallGetId", "c", outgoing), ("QuiloCallGetId", "c", incoming), ("QuiloRoomGetId", "r", r),
              ("QuiloUserGetId", "u", alice), ("QuiloUserGetId", "u", bob), ("QuiloEndpointGetId", "e", e)]
    out("resolving %d" % sum(call(name, **{param: obj})["result"] == "ok" for name, param, obj in checks))
    out("password %d" % any(password in t for t in texts))
    lib.QuiloClientElectronUninitialize()


def plane_means(frame):
    """The mean of each byte of a pixel over each plane the frame has (I420: Y, Cb, Cr; BGRA: B, G, R, A),
    read through ctypes from the frame's address at the planes' offsets and pitches."""
    means = []
    for p in ("Y", "Cb", "Cr"):
        width, height, pitch, offset = frame["width" + p], frame["height" + p], frame["pitch" + p], frame["offset" + p]
        if width == 0 or height == 0:
            continue
        row_bytes = frame["size" + p] // height if frame["format"] == "BGRA" else width
        if offset + (height - 1) * pitch + row_bytes > frame["size"]:
            fail("plane %s lies outside the frame: %s" % (p, frame))
        step = row_bytes // width
        totals = [0] * step
        for row in range(height):
            line = ctypes.string_at(frame["data"] + offset + row * pitch, row_bytes)
            for byte in range(step):
                totals[byte] += sum(line[byte::step])
        means += [total // (width * height) for total in totals]
    return means


def monitor():
    # Pure red has a distinct value in every plane, so a plane read at the wrong place shows.
    x11 = ctypes.CDLL("libX11.so.6")
    x11.XOpenDisplay.restype = ctypes.c_void_p
    x11.XDefaultRootWindow.restype = ctypes.c_ulong
    x11.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
    x11.XSetWindowBackground.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_ulong]
    x11.XClearWindow.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
    x11.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
    display = x11.XOpenDisplay(None)
    if not display:
        fail("no display")
    root = x11.XDefaultRootWindow(display)
    x11.XSetWindowBackground(display, root, 0xFF0000)
    x11.XClearWindow(display, root)
    x11.XSync(display, 0)

    events = Events()
    if not lib.QuiloClientElectronInitialize():
        fail("initialize")
    e = call("QuiloEndpointConstruct", consoleLogFilter="error")["data"]["QuiloEndpoint"]["objId"]
    if not ret("QuiloEndpointRegisterLocalMonitorEventListener", e=e):
        fail("monitor listener")
    ret("QuiloEndpointStartLocalMonitorDetection", e=e)
    added = events.await_event("QuiloEndpointOnLocalMonitorAdded")
    m = object_id(added, "QuiloLocalMonitor")
    out("added %s" % added.get("QuiloLocalMonitor", {}).get("name", "-"))
    if not ret("QuiloEndpointRegisterLocalMonitorFrameListener", e=e, localMonitor=m, width=640, height=360,
               frameInterval=100000000):
        fail("frame listener")
    # Frames are read before their acknowledgement gives them back; Events acknowledges as it drains.
    frames = []
    deadline = time.monotonic() + LIMIT
    while len(frames) < 3 and time.monotonic() < deadline:
        for record in call("GetCallbacks").get("data", []):
            frame = record.get("QuiloVideoFrame")
            if record["callback"] == "QuiloEndpointOnLocalMonitorFrame" and frame:
                if not frames:
                    out("frame %s %dx%d" % (frame["format"], frame["width"], frame["height"]))
                    out("form %s" % json.dumps(frame, sort_keys=True))
                    out("planes %s" % " ".join(str(mean) for mean in plane_means(frame)))
                frames.append(frame["objId"])
            acknowledge(record)
        time.sleep(0.02)
    out("frames %d" % len(frames))
    call("QuiloEndpointUnregisterLocalMonitorFrameListener", e=e, localMonitor=m)
    call("QuiloEndpointStopLocalMonitorDetection", e=e)
    call("QuiloEndpointUnregisterLocalMonitorEventListener", e=e)
    for _ in range(20):
        events.drain()
        time.sleep(0.05)
    out("resolving %d" % sum(call("QuiloVideoFrameGetWidth", f=f)["result"] == "ok" for f in frames))
    call("QuiloEndpointDestruct", obj=e)
    for _ in range(10):
        events.drain()
        time.sleep(0.05)
    lib.QuiloClientElectronUninitialize()
    x11.XCloseDisplay(ctypes.c_void_p(display))


if SCENARIO == "connector":
    connector(*sys.argv[3:7])
elif SCENARIO == "xmpp":
    xmpp(*sys.argv[3:9])
elif SCENARIO == "monitor":
    monitor()
else:
    fail("scenario " + SCENARIO)
out("done")
