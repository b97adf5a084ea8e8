"""An ICE peer for the end-to-end tests, over the system's aioice.

It offers 127.0.0.1 host candidates (or those of --host; with --turn only a relayed one), trades descriptions as
lines on stdin and stdout ("ufrag", "pwd", "cand <sdp>" ..., "end"), connects, sends one datagram
per component and reports each datagram it receives as "got <component> <text>"."""
import argparse
import asyncio
import sys

import aioice
from aioice import ice

# Loopback by default: the test's agent offers 127.0.0.1 and pairs loopback with loopback.
HOST = ["127.0.0.1"]
ice.get_host_addresses = lambda use_ipv4, use_ipv6: HOST


def say(line):
    sys.stdout.write(line + "\n")
    sys.stdout.flush()


async def read_line():
    line = await asyncio.get_running_loop().run_in_executor(None, sys.stdin.readline)
    if not line:
        raise SystemExit("stdin closed")
    return line.strip()


async def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--controlling", action="store_true")
    parser.add_argument("--components", type=int, default=1)
    parser.add_argument("--turn", help="host:port of a TURN server; only relayed candidates are offered")
    parser.add_argument("--turn-user", default="")
    parser.add_argument("--turn-password", default="")
    parser.add_argument("--host", default="127.0.0.1", help="the address of the host candidates")
    parser.add_argument("--nominate-while-controlled", action="store_true",
                        help="misbehave: put USE-CANDIDATE on the checks of the controlled role too")
    args = parser.parse_args()
    HOST[0] = args.host

    if args.nominate_while_controlled:
        build_request = ice.Connection.build_request

        def nominating_build_request(self, pair, nominate):
            request = build_request(self, pair, nominate)
            request.attributes["USE-CANDIDATE"] = None
            return request

        ice.Connection.build_request = nominating_build_request

    options = {}
    if args.turn:
        host, port = args.turn.rsplit(":", 1)
        options = dict(turn_server=(host, int(port)), turn_username=args.turn_user,
                       turn_password=args.turn_password, transport_policy=ice.TransportPolicy.RELAY)
    connection = aioice.Connection(ice_controlling=args.controlling, components=args.components,
                                   use_ipv6=False, **options)
    await connection.gather_candidates()
    say("ufrag " + connection.local_username)
    say("pwd " + connection.local_password)
    for candidate in connection.local_candidates:
        say("cand " + candidate.to_sdp())
    say("end")

    while True:
        line = await read_line()
        if line == "end":
            break
        key, _, value = line.partition(" ")
        if key == "ufrag":
            connection.remote_username = value
        elif key == "pwd":
            connection.remote_password = value
        elif key == "cand":
            await connection.add_remote_candidate(aioice.Candidate.from_sdp(value))
    await connection.add_remote_candidate(None)

    await asyncio.wait_for(connection.connect(), 60)
    say("connected")
    for component in range(1, args.components + 1):
        await connection.sendto(b"aioice to quilo on %d" % component, component)
    for _ in range(args.components):
        data, component = await asyncio.wait_for(connection.recvfrom(), 60)
        say("got %d %s" % (component, data.decode()))
    await read_line()  # "bye"
    await connection.close()


asyncio.run(main())
