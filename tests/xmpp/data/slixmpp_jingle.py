"""A Jingle peer on ejabberd through slixmpp for the session's tests: replays the published exchanges of
a XEP (one element per line, the examples' JIDs and session id replaced) against the service's user.

Each session-initiate of the file opens a session. As "initiator" the script sends it; the user's
session answers it and accepts. As "responder" the script asks the test to call it ("call <n>"),
takes the user's session-initiate and plays the file's session-accept. Every further line of the
session is sent in order, and the user's answer printed ("answer <action> <outcome>"). Every jingle
element the user sends is answered and written to <out>/sent-<n>.xml. Prints one line per event.

Arguments: jid password peer-full-jid ca-file port mode fixture out-directory
"""
import asyncio
import os
import re
import sys
import xml.etree.ElementTree as ET

import slixmpp
from slixmpp.exceptions import IqError, IqTimeout
from slixmpp.xmlstream import tostring
from slixmpp.xmlstream.handler import Callback
from slixmpp.xmlstream.matcher import MatchXPath

JID, PASSWORD, PEER, CA, PORT, MODE, FIXTURE, OUT = sys.argv[1:9]
NS = 'urn:xmpp:jingle:1'
EXAMPLE_SID = 'a73sjjvkla37jfea'
EXAMPLE_INITIATOR = 'romeo@montague.lit/orchard'
EXAMPLE_RESPONDER = 'juliet@capulet.lit/balcony'


def out(line):
    print(line, flush=True)


def sessions():
    """The file's lines, grouped by session: each group starts with a session-initiate."""
    groups = []
    with open(FIXTURE) as f:
        for line in f:
            line = line.strip()
            if not line:
                continue
            action = re.search(r"action='([a-z-]+)'", line).group(1)
            if action == 'session-initiate' or not groups:
                groups.append([])
            groups[-1].append((action, line))
    return groups


class Peer(slixmpp.ClientXMPP):
    def __init__(self):
        super().__init__(JID, PASSWORD)
        self.ca_certs = CA
        self.sent = 0
        self.received = asyncio.Queue()
        self.add_event_handler('session_start', self.start)
        self.register_handler(Callback('Jingle', MatchXPath('{jabber:client}iq/{%s}jingle' % NS), self.on_jingle))

    def on_jingle(self, iq):
        if iq['type'] != 'set':
            return
        jingle = iq.xml.find('{%s}jingle' % NS)
        self.sent += 1
        with open(os.path.join(OUT, 'sent-%d.xml' % self.sent), 'w') as f:
            f.write(tostring(jingle))
        out('received %s' % jingle.get('action'))
        iq.reply().send()
        self.received.put_nowait((jingle.get('action'), jingle.get('sid')))

    async def wait_for(self, action):
        while True:
            got, sid = await asyncio.wait_for(self.received.get(), 60)
            if got == action:
                return sid

    def element(self, line, sid, initiator, responder):
        line = line.replace(EXAMPLE_SID, sid)
        line = line.replace(EXAMPLE_INITIATOR, initiator).replace(EXAMPLE_RESPONDER, responder)
        return ET.fromstring(line)

    async def send_line(self, action, line, sid, initiator, responder):
        iq = self.make_iq_set(ito=PEER)
        iq.append(self.element(line, sid, initiator, responder))
        try:
            await iq.send(timeout=30)
            out('answer %s result' % action)
        except IqError as e:
            out('answer %s error:%s' % (action, e.iq['error']['condition']))
        except IqTimeout:
            out('answer %s timeout' % action)

    async def start(self, _):
        self.send_presence()
        out('jid %s' % self.boundjid.full)
        for n, group in enumerate(sessions(), 1):
            if MODE == 'initiator':
                sid = 'replay%d' % n
                initiator, responder = self.boundjid.full, PEER
                rest = group
            else:
                out('call %d' % n)
                sid = await self.wait_for('session-initiate')
                initiator, responder = PEER, self.boundjid.full
                rest = [line for line in group if line[0] != 'session-initiate']
            for action, line in rest:
                if MODE == 'initiator' and action == 'session-accept':
                    continue  # ours
                await self.send_line(action, line, sid, initiator, responder)
                if MODE == 'initiator' and action == 'session-initiate':
                    await self.wait_for('session-accept')
        out('done')


peer = Peer()
peer.connect(('127.0.0.1', int(PORT)))
asyncio.get_event_loop().run_forever()
