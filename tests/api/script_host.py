#!/usr/bin/env python3
"""A script host as an outside program is one: Debian's python3 loads libquilo through ctypes, starts
the script binding and drives a connector by request texts alone, draining and acknowledging its
events. One report line per finding, then "done":

  success                      QuiloConnectorOnSuccess arrived
  joined NAME FORM             QuiloConnectorOnParticipantJoined, with the participant's form
  stats USERS                  GetStatsJson parsed by json.loads; how many "userStats" it holds
  disconnected REASON          QuiloConnectorOnDisconnected
  resolves 0|1                 whether the connector still resolves after destruct and acknowledgements
  token 0|1                    whether any reply or event held the token
  failed WHAT                  and exit 1

Arguments: library host token display-name resource-id report-file
"""
import ctypes
import json
import sys
import time
import urllib.parse

LIBRARY, HOST, TOKEN, NAME, RESOURCE, REPORT = sys.argv[1:7]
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


def acknowledge(record, c):
    """Every object the record names goes back by its acknowledgement parameter."""
    params = {"c": c}
    names = {"QuiloParticipant": "participant", "QuiloLocalCamera": "localCamera",
             "QuiloNetworkInterface": "networkInterface", "QuiloRemoteCamera": "remoteCamera",
             "QuiloRemoteMicrophone": "remoteMicrophone", "QuiloRemoteWindowShare": "remoteWindowShare",
             "QuiloVideoFrame": "videoFrame", "QuiloAudioFrame": "audioFrame"}
    for member, param in names.items():
        if isinstance(record.get(member), dict) and "objId" in record[member]:
            params[param] = record[member]["objId"]
    call(record["callback"] + "Complete", **params)


def await_event(name, c, seen):
    """Drains until the event arrives, acknowledging every record; the event's record."""
    deadline = time.monotonic() + LIMIT
    while time.monotonic() < deadline:
        for record in call("GetCallbacks").get("data", []):
            seen.append(record)
            acknowledge(record, c)
        for record in seen:
            if record["callback"] == name:
                seen.remove(record)
                return record
        time.sleep(0.05)
    fail(name)


if not lib.QuiloClientElectronInitialize():
    fail("initialize")
reply = call("QuiloConnectorConstruct", viewId="", viewStyle="QUILO_CONNECTORVIEWSTYLE_Default",
             remoteParticipants=4, logFileFilter="", logFileName="", userData=0)
if reply is None or reply["result"] != "ok":
    fail("construct %s" % reply)
c = reply["data"]["QuiloConnector"]["objId"]
for listener in ("QuiloConnectorRegisterParticipantEventListener",):
    if not call(listener, c=c)["data"]["retValue"]:
        fail(listener)
if not call("QuiloConnectorRegisterLogEventListener", c=c, filter="info")["data"]["retValue"]:
    fail("log listener")
if not call("QuiloConnectorConnect", c=c, host=HOST, token=TOKEN, displayName=NAME, resourceId=RESOURCE)["data"]["retValue"]:
    fail("connect")
seen = []
await_event("QuiloConnectorOnSuccess", c, seen)
out("success")
joined = await_event("QuiloConnectorOnParticipantJoined", c, seen)
participant = joined.get("QuiloParticipant", {})
out("joined %s %s" % (participant.get("name", ""), json.dumps(participant, sort_keys=True)))
stats = json.loads(call("QuiloConnectorGetStatsJson", c=c)["data"]["retValue"])
out("stats %d" % len(stats.get("userStats", [])))
call("QuiloConnectorDisconnect", c=c)
disconnected = await_event("QuiloConnectorOnDisconnected", c, seen)
out("disconnected %s" % disconnected.get("reason", "-"))
call("QuiloConnectorUnregisterLogEventListener", c=c)
call("QuiloConnectorUnregisterParticipantEventListener", c=c)
call("QuiloConnectorDestruct", c=c)
# Whatever came meanwhile is acknowledged too; then the connector's identity resolves no more.
for _ in range(20):
    for record in call("GetCallbacks").get("data", []):
        acknowledge(record, c)
    time.sleep(0.05)
out("resolves %d" % (call("QuiloConnectorGetState", c=c)["result"] == "ok"))
out("token %d" % any(TOKEN in t for t in texts))
lib.QuiloClientElectronUninitialize()
out("done")
