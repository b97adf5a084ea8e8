"""An occupant of ejabberd rooms through slixmpp for the room tests. Reads one command a line on
stdin and prints one line per event it sees.

Arguments: jid password nick ca-file port

Commands:
  join ROOM [PASSWORD]      enter the room (made as an instant room when it does not exist)
  say ROOM ID TEXT          a groupchat body asking for a receipt
  subject ROOM TEXT
  state ROOM STATE          a chat state alone
  receipt ROOM ID           a groupchat receipt for ID
  invite ROOM JID           a mediated invitation through the room
  direct ROOM JID           a direct invitation to JID
  decline ROOM JID          a mediated decline of JID's invitation
  leave ROOM                leave the room
  config ROOM [VAR=VALUE ...]
                            fetch the owner form and submit it back with the name "Configured"
                            and these fields changed
  kick ROOM NICK            remove an occupant as the room's moderator
  show ROOM SHOW STATUS     own presence in the room (SHOW available: none)
  presence SHOW STAMP STATUS
                            own presence to the subscribers, with a delay stamp
  subscribe JID             ask to see JID's presence
  approve JID               let JID see ours
  vcard                     publish our vCard: FN, NICKNAME, TEL, EMAIL and a PNG photo labelled
                            image/jpeg; "published"
  push JID ITEM             a roster push naming ITEM, sent to JID as if from its server;
                            "answered push" when JID takes it
  admin ROOM AFFILIATION    the room's list of that affiliation
  affiliate ROOM JID AFFILIATION
  unique SERVICE            a unique room name of the service
  start ROOM                ask the room for its media route; what the room sends back prints
                            "conf REFLECTOR ID PROPERTIES" or "media STATE"
  conf JID                  a room-media conference naming a reflector of its own, sent to JID;
                            "answered conf" when JID takes it
  disco JID                 the identities of JID
  component JID KIND TOPIC TEXT   a component request or notify (KIND) to JID

A refused query prints "iq error TYPE CONDITION".

Besides the lines of the commands, each presence of another occupant prints "occupant ROOM NICK
AFFILIATION ROLE JID", its departure "gone ROOM NICK CODES", and each self presence "self ROOM
CODES". A room that refuses our entry prints "refused ROOM CONDITION".
"""
import asyncio
import sys
from xml.etree import ElementTree as ET

import slixmpp
import slixmpp.exceptions
from slixmpp.xmlstream.handler import Callback
from slixmpp.xmlstream.matcher import MatchXPath

JID, PASSWORD, NICK, CA, PORT = sys.argv[1:6]
MUC_USER = '{http://jabber.org/protocol/muc#user}'
CHATSTATES = 'http://jabber.org/protocol/chatstates'
RECEIPTS = 'urn:xmpp:receipts'
MUC_ADMIN = '{http://jabber.org/protocol/muc#admin}'
MUC_OWNER = '{http://jabber.org/protocol/muc#owner}'
DATA = '{jabber:x:data}'
COMPONENT = '{https://quilo.example/ns/ZelXmppComponentMessage.xsd}'
MEDIA = '{https://quilo.example/ns/ZelXmppMucMedia.xsd}'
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
        # subscriptions are the test's to grant
        self.auto_authorize = None
        self.auto_subscribe = False
        self.add_event_handler('session_start', self.start)
        self.joining = {}  # room: the join under way
        self.register_handler(Callback('Any message', MatchXPath('{jabber:client}message'), self.on_message))
        self.register_handler(Callback('Any presence', MatchXPath('{jabber:client}presence'), self.on_presence))
        for media in ('conf', 'state'):
            self.register_handler(Callback('Media ' + media, MatchXPath('{jabber:client}iq/%s%s' % (MEDIA, media)),
                                           self.on_media))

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
        what, room = words[0], words[1] if len(words) > 1 else ''
        if what == 'join':
            self.joining[room] = self['xep_0045'].join_muc(room, NICK, password=words[2] if len(words) > 2 else None)
            return
        if what in self.queries:
            await self.queries[what](self, room, words[2:])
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
        elif what == 'direct':
            message = self.make_message(mto=words[2])
            ET.SubElement(message.xml, '{jabber:x:conference}x', {'jid': room, 'reason': 'see you'})
        elif what in ('invite', 'decline'):
            message = self.make_message(mto=room)
            x = ET.SubElement(message.xml, MUC_USER + 'x')
            ET.SubElement(x, MUC_USER + what).set('to', words[2])
        message.send()
        out('done ' + what)

    async def ask_leave(self, room, _):
        self.send_presence(pto='%s/%s' % (room, NICK), ptype='unavailable')
        out('done leave')

    async def iq_(self, to, itype, child):
        iq = self.make_iq(ito=to, itype=itype)
        iq.xml.append(child)
        try:
            return (await iq.send(timeout=30)).xml
        except slixmpp.exceptions.IqError as e:
            out('iq error %s %s' % (e.iq['error']['type'], e.iq['error']['condition']))
            return None

    async def ask_config(self, room, words):
        answer = await self.iq_(room, 'get', ET.Element(MUC_OWNER + 'query'))
        form = answer.find('%squery/%sx' % (MUC_OWNER, DATA)) if answer is not None else None
        if form is None:
            return
        title = form.find(DATA + 'title')
        fields = form.findall(DATA + 'field')
        out('form %s %d' % (title.text if title is not None else '-', len(fields)))
        query = ET.Element(MUC_OWNER + 'query')
        submit = ET.SubElement(query, DATA + 'x', {'type': 'submit'})
        changes = dict(w.split('=', 1) for w in words)
        changes['muc#roomconfig_roomname'] = 'Configured'
        for field in fields:
            if field.get('var') is None or field.get('type') == 'fixed':
                continue
            copy = ET.SubElement(submit, DATA + 'field', {'var': field.get('var')})
            values = [v.text or '' for v in field.findall(DATA + 'value')]
            if field.get('var') in changes:
                values = [changes[field.get('var')]]
            for value in values:
                ET.SubElement(copy, DATA + 'value').text = value
        if await self.iq_(room, 'set', query) is not None:
            out('configured ' + room)

    async def ask_admin(self, room, words):
        query = ET.Element(MUC_ADMIN + 'query')
        ET.SubElement(query, MUC_ADMIN + 'item', {'affiliation': words[0]})
        answer = await self.iq_(room, 'get', query)
        if answer is not None:
            jids = sorted(i.get('jid') for i in answer.iter(MUC_ADMIN + 'item'))
            out('list %s %s' % (words[0], ' '.join(jids)))

    async def ask_affiliate(self, room, words):
        query = ET.Element(MUC_ADMIN + 'query')
        ET.SubElement(query, MUC_ADMIN + 'item', {'jid': words[0], 'affiliation': words[1]})
        if await self.iq_(room, 'set', query) is not None:
            out('affiliated %s %s' % (words[0], words[1]))

    async def ask_unique(self, service, _):
        answer = await self.iq_(service, 'get', ET.Element('{http://jabber.org/protocol/muc#unique}unique'))
        if answer is not None:
            out('unique ' + answer.find('{http://jabber.org/protocol/muc#unique}unique').text)

    async def ask_start(self, room, _):
        start = ET.Element(MEDIA + 'start')
        ET.SubElement(start, MEDIA + 'ip').text = '127.0.0.1'
        if await self.iq_(room, 'set', start) is not None:
            out('started ' + room)

    def on_media(self, iq):
        conf, state = iq.xml.find(MEDIA + 'conf'), iq.xml.find(MEDIA + 'state')
        if conf is not None:
            props = ' '.join(sorted('%s=%s:%s' % (p.get('name'), p.get('type'), p.get('value'))
                                    for p in conf.findall(MEDIA + 'prop')))
            out('conf %s %s %s' % (conf.get('reflector'), conf.get('id'), props))
        elif state is not None:
            out('media ' + state.get('media'))
        iq.reply().send()

    async def ask_conf(self, jid, _):
        conf = ET.Element(MEDIA + 'conf', {'reflector': 'mallory.localhost', 'id': 'stolen'})
        if await self.iq_(jid, 'set', conf) is not None:
            out('answered conf')

    async def ask_disco(self, jid, _):
        answer = await self.iq_(jid, 'get', ET.Element('{http://jabber.org/protocol/disco#info}query'))
        if answer is not None:
            kinds = sorted('%s/%s' % (i.get('category'), i.get('type'))
                           for i in answer.iter('{http://jabber.org/protocol/disco#info}identity'))
            out('identities %s %s' % (jid, ' '.join(kinds)))

    async def ask_component(self, jid, words):
        message = ET.Element(COMPONENT + words[0])
        ET.SubElement(message, COMPONENT + 'topic').text = words[1]
        ET.SubElement(message, COMPONENT + 'message').text = ' '.join(words[2:])
        if await self.iq_(jid, 'get' if words[0] == 'request' else 'set', message) is not None:
            out('answered ' + words[0])

    async def ask_kick(self, room, words):
        query = ET.Element(MUC_ADMIN + 'query')
        ET.SubElement(query, MUC_ADMIN + 'item', {'nick': words[0], 'role': 'none'})
        if await self.iq_(room, 'set', query) is not None:
            out('kicked ' + words[0])

    async def ask_show(self, room, words):
        show = None if words[0] == 'available' else words[0]
        self.send_presence(pto='%s/%s' % (room, NICK), pshow=show, pstatus=' '.join(words[1:]))
        out('done show')

    async def ask_presence(self, show, words):
        presence = self.make_presence(pshow=show, pstatus=' '.join(words[1:]))
        ET.SubElement(presence.xml, '{urn:xmpp:delay}delay', {'from': JID, 'stamp': words[0]})
        presence.send()
        out('done presence')

    async def ask_subscribe(self, jid, _):
        self.send_presence(pto=jid, ptype='subscribe')
        out('done subscribe')

    async def ask_approve(self, jid, _):
        self.send_presence(pto=jid, ptype='subscribed')
        out('done approve')

    async def ask_vcard(self, _, __):
        vcard = ET.Element('{vcard-temp}vCard')
        ET.SubElement(vcard, '{vcard-temp}FN').text = 'Bert Example'
        ET.SubElement(vcard, '{vcard-temp}NICKNAME').text = 'bert'
        tel = ET.SubElement(vcard, '{vcard-temp}TEL')
        ET.SubElement(tel, '{vcard-temp}WORK')
        ET.SubElement(tel, '{vcard-temp}VOICE')
        ET.SubElement(tel, '{vcard-temp}NUMBER').text = '+1 555 0100'
        email = ET.SubElement(vcard, '{vcard-temp}EMAIL')
        ET.SubElement(email, '{vcard-temp}INTERNET')
        ET.SubElement(email, '{vcard-temp}USERID').text = 'bert@example.org'
        photo = ET.SubElement(vcard, '{vcard-temp}PHOTO')
        ET.SubElement(photo, '{vcard-temp}TYPE').text = 'image/jpeg'
        ET.SubElement(photo, '{vcard-temp}BINVAL').text = 'iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNk+M9QDwADhgGAWjR9awAAAABJRU5ErkJggg=='
        if await self.iq_(None, 'set', vcard) is not None:
            out('published')

    async def ask_push(self, jid, words):
        query = ET.Element('{jabber:iq:roster}query')
        ET.SubElement(query, '{jabber:iq:roster}item', {'jid': words[0], 'subscription': 'both'})
        if await self.iq_(jid, 'set', query) is not None:
            out('answered push')

    queries = {'kick': ask_kick, 'show': ask_show, 'presence': ask_presence, 'subscribe': ask_subscribe,
               'approve': ask_approve, 'vcard': ask_vcard, 'push': ask_push,
               'component': ask_component, 'leave': ask_leave, 'config': ask_config, 'admin': ask_admin,
               'affiliate': ask_affiliate, 'unique': ask_unique, 'start': ask_start, 'disco': ask_disco,
               'conf': ask_conf}

    def on_presence(self, presence):
        if presence['type'] == 'error':
            out('refused %s %s' % (presence['from'].bare, presence['error']['condition']))
            return
        x = presence.xml.find(MUC_USER + 'x')
        if x is None:
            return
        codes = [s.get('code') for s in x.findall(MUC_USER + 'status')]
        room = presence['from'].bare
        if '110' not in codes:
            item = x.find(MUC_USER + 'item')
            if presence['type'] == 'unavailable':
                out('gone %s %s %s' % (room, presence['from'].resource, ' '.join(sorted(codes))))
            elif item is not None:
                out('occupant %s %s %s %s %s' % (room, presence['from'].resource, item.get('affiliation'),
                                                 item.get('role'), item.get('jid', '-')))
            return
        out('self %s %s' % (room, ' '.join(sorted(codes))))
        if presence['type'] == 'unavailable':
            out('out %s %s' % (room, ' '.join(codes)))
        elif '201' in codes:
            # a new room: accept the default configuration
            asyncio.ensure_future(self['xep_0045'].set_room_config(room, self['xep_0004'].make_form(ftype='submit')))
            out('made ' + room)
        else:
            # The join waits on for the room's subject with a handler of its own that a second subject
            # would trip over, so "in" is said once the join is over.
            joining = self.joining.pop(room, None)
            if joining is not None and not joining.done():
                joining.add_done_callback(lambda _: out('in ' + room))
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
