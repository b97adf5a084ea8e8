"""An occupant of ejabberd rooms through slixmpp for the room tests. Reads one command a line on
stdin and prints one line per event it sees.

Arguments: jid password nick ca-file port

Commands:
  join ROOM                 enter the room (made as an instant room when it does not exist)
  say ROOM ID TEXT          a groupchat body asking for a receipt
  subject ROOM TEXT
  state ROOM STATE          a chat state alone
  receipt ROOM ID           a groupchat receipt for ID
  invite ROOM JID           a mediated invitation through the room
"""
import asyncio
import sys
from xml.etree import ElementTree as ET

import slixmpp
from slixmpp.xmlstream.handler import Callback
from slixmpp.xmlstream.matcher import MatchXPath

JID, PASSWORD, NICK, CA, PORT = sys.argv[1:6]
MUC_USER = '{http://jabber.org/protocol/muc#user}'
CHATSTATES = 'http://jabber.org/protocol/chatstates'
RECEIPTS = 'urn:xmpp:receipts'
FECC = '{https://quilo.example/ns/ZelXmppFecc.xsd}'


def out(line):
    print(line, flush=True)


class Occupant(slixmpp.ClientXMPP):
    def __init__(self):
        super().__init__(JID, PASSWORD)
        self.register_plugin('xep_0030')
        self.register_plugin('xep_0045')
        self.register_plugin('xep_0004')
        self.ca_certs = CA
        self.add_event_handler('session_start', self.start)
        self.register_handler(Callback('Any message', MatchXPath('{jabber:client}message'), self.on_message))
        self.register_handler(Callback('Any presence', MatchXPath('{jabber:client}presence'), self.on_presence))

    async def start(self, _):
        self.send_presence()
        await self.get_roster()
        out('ready')
        # held here: the loop keeps only a weak reference to a task
        self.reading = asyncio.ensure_future(self.read_commands())

    async def read_commands(self):
        loop = asyncio.get_event_loop()
        reader = asyncio.StreamReader()
        await loop.connect_read_pipe(lambda: asyncio.StreamReaderProtocol(reader), sys.stdin)
        while True:
            line = await reader.readline()
            if not line:
                return
            try:
                await self.command(line.decode().rstrip('\n').split(' '))
            except Exception as e:  # shown to the test rather than lost in the loop
                out('failed %r' % e)

    async def command(self, words):
        what, room = words[0], words[1]
        if what == 'join':
            self['xep_0045'].join_muc(room, NICK)
            return
        message = self.make_message(mto=room, mtype='groupchat')
        if what == 'say':
            message['id'] = words[2]
            message['body'] = ' '.join(words[3:])
            message.xml.append(ET.Element('{%s}request' % RECEIPTS))
        elif what == 'subject':
            message['subject'] = ' '.join(words[2:])
        elif what == 'state':
            message.xml.append(ET.Element('{%s}%s' % (CHATSTATES, words[2])))
        elif what == 'receipt':
            received = ET.Element('{%s}received' % RECEIPTS)
            received.set('id', words[2])
            message.xml.append(received)
        elif what == 'invite':
            message = self.make_message(mto=room)
            x = ET.SubElement(message.xml, MUC_USER + 'x')
            ET.SubElement(x, MUC_USER + 'invite').set('to', words[2])
        message.send()
        out('done ' + what)

    def on_presence(self, presence):
        x = presence.xml.find(MUC_USER + 'x')
        if x is None:
            return
        codes = [s.get('code') for s in x.findall(MUC_USER + 'status')]
        if '110' not in codes:
            return
        room = presence['from'].bare
        if presence['type'] == 'unavailable':
            out('out %s %s' % (room, ' '.join(codes)))
        elif '201' in codes:
            # a new room: accept the default configuration
            asyncio.ensure_future(self['xep_0045'].set_room_config(room, self['xep_0004'].make_form(ftype='submit')))
            out('made ' + room)
        else:
            out('in ' + room)

    def on_message(self, message):
        x = message.xml.find(MUC_USER + 'x')
        if x is not None and x.find(MUC_USER + 'decline') is not None:
            out('declined ' + x.find(MUC_USER + 'decline').get('from', '-'))
            return
        if x is not None and x.find(MUC_USER + 'invite') is not None:
            invite = x.find(MUC_USER + 'invite')
            reason = invite.find(MUC_USER + 'reason')
            out('mediated %s from=%s reason=%s' % (message['from'].bare, invite.get('from', '-'),
                                                   reason.text if reason is not None else '-'))
            return
        direct = message.xml.find('{jabber:x:conference}x')
        if direct is not None:
            out('direct %s reason=%s' % (direct.get('jid'), direct.get('reason', '-')))
            return
        fecc = message.xml.find(FECC + 'fecc')
        if fecc is not None:
            cmds = fecc.find(FECC + 'cmds')
            out('fecc %s %s' % (cmds.get('source'), ' '.join(c.tag.split('}')[1] for c in cmds)))
            return
        if message['type'] == 'error':
            out('error %s' % message['error']['condition'])
            return
        nick = message['from'].resource
        body = message.xml.find('{jabber:client}body')
        subject = message.xml.find('{jabber:client}subject')
        received = message.xml.find('{%s}received' % RECEIPTS)
        if received is not None:
            out('receipt %s %s' % (nick, received.get('id')))
        if subject is not None:
            out('subject %s %s' % (nick, subject.text))
        if body is not None:
            out('message %s %s' % (nick, body.text))
        for state in ('active', 'composing', 'paused', 'inactive', 'gone'):
            if message.xml.find('{%s}%s' % (CHATSTATES, state)) is not None and body is None and subject is None:
                out('state %s %s' % (nick, state))


occupant = Occupant()
occupant.connect(('127.0.0.1', int(PORT)))
asyncio.get_event_loop().run_forever()
