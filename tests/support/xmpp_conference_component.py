#!/usr/bin/python3
"""An XMPP component presenting itself as a multimedia conference service.

Usage: xmpp_conference_component.py JID SECRET PORT
Connects to the server's component port on 127.0.0.1, prints "ready" once the stream is up and
runs until its standard input closes.
"""
import asyncio
import sys

import slixmpp


def main():
    jid, secret, port = sys.argv[1], sys.argv[2], int(sys.argv[3])
    component = slixmpp.ComponentXMPP(jid, secret, "127.0.0.1", port)
    component.register_plugin("xep_0030")
    component["xep_0030"].del_identity(jid=jid, category="component", itype="generic")
    component["xep_0030"].add_identity(category="conference", itype="multimedia", name="Rooms", jid=jid)

    def started(_):
        print("ready", flush=True)

    component.add_event_handler("session_start", started)
    component.connect()
    loop = asyncio.get_event_loop()

    async def until_stdin_closes():
        await loop.run_in_executor(None, sys.stdin.read)
        component.disconnect()

    loop.run_until_complete(until_stdin_closes())


if __name__ == "__main__":
    main()
