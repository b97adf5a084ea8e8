"""Checks the local conference service as a client sees it, printing one line per finding; the test
reads the lines. The server's authority is trusted only through SSL_CERT_FILE.

Arguments: xmpp-port https-port room conf-file user:password user:password

  https ADDRESS STATUS       GET /static/poolreflectors.json over TLS on 127.0.0.1 and ::1
  ws ADDRESS STATUS          a WebSocket upgrade to /ws-xmpp, subprotocol xmpp
  items JID...               disco#items of the host
  identities JID KIND...     disco#info identities of each item
  features JID cmcp|-        whether the item announces the conference control namespace
  self NICK ROOM CODES       a user's own presence in the room
  occupant NICK ROOM OTHER   a user sees another occupant
  started ROOM               the room answered the media start
  conf REFLECTOR ID PROPS    the conference that followed, also written to conf-file
  done
Failures print "failed WHAT" and exit 1.
"""
import asyncio
import socket
import ssl
import sys
from xml.etree import ElementTree as ET

import slixmpp

XMPP_PORT, HTTPS_PORT, ROOM, CONF_FILE = int(sys.argv[1]), int(sys.argv[2]), sys.argv[3], sys.argv[4]
USERS = [u.split(':', 1) for u in sys.argv[5:7]]
MUC_USER = '{http://jabber.org/protocol/muc#user}'
DISCO_INFO = '{http://jabber.org/protocol/disco#info}'
DISCO_ITEMS = '{http://jabber.org/protocol/disco#items}'
MEDIA = '{https://quilo.example/ns/ZelXmppMucMedia.xsd}'
LIMIT = 60


def out(line):
    print(line, flush=True)


def https_status(address, request):
    """The status code of one request over TLS to the address, verified for the name localhost."""
    context = ssl.create_default_context()
    with socket.create_connection((address, HTTPS_PORT), timeout=LIMIT) as raw:
        with context.wrap_socket(raw, server_hostname='localhost') as tls:
            tls.sendall(request.encode())
            head = b''
            while b'\r\n' not in head:
                chunk = tls.recv(4096)
                if not chunk:
                    break
                head += chunk
            return head.split(b' ')[1].decode() if head.startswith(b'HTTP/') else '-'


def check_https():
    for address in ('127.0.0.1', '::1'):
        out('https %s %s' % (address, https_status(
            address, 'GET /static/poolreflectors.json HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n\r\n')))
        out('ws %s %s' % (address, https_status(
            address, 'GET /ws-xmpp HTTP/1.1\r\nHost: localhost\r\nConnection: Upgrade\r\nUpgrade: websocket\r\n'
                     'Sec-WebSocket-Version: 13\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n'
                     'Sec-WebSocket-Protocol: xmpp\r\n\r\n')))


class User(slixmpp.ClientXMPP):
    def __init__(self, jid, password):
        super().__init__(jid, password)
        self.nick = jid.split('@')[0]
        self.register_plugin('xep_0030')
        self.register_plugin('xep_0045')
        self.ready = asyncio.Event()
        self.seen = {}  # (room, nick) -> event
        self.conf = asyncio.get_event_loop().create_future()
        self.add_event_handler('session_start', self.on_start)
        self.add_event_handler('failed_auth', lambda _: out('failed sign-in ' + jid))
        self.register_handler(slixmpp.xmlstream.handler.Callback(
            'Presence', slixmpp.xmlstream.matcher.MatchXPath('{jabber:client}presence'), self.on_presence))
        self.register_handler(slixmpp.xmlstream.handler.Callback(
            'Conference', slixmpp.xmlstream.matcher.MatchXPath('{jabber:client}iq/%sconf' % MEDIA), self.on_conf))

    async def on_start(self, _):
        self.send_presence()
        self.ready.set()

    def saw(self, room, nick):
        return self.seen.setdefault((room, nick), asyncio.Event())

    def on_presence(self, presence):
        x = presence.xml.find(MUC_USER + 'x')
        if x is None or presence['type'] == 'unavailable':
            return
        room, nick = presence['from'].bare, presence['from'].resource
        codes = sorted(s.get('code') for s in x.findall(MUC_USER + 'status'))
        if '110' in codes:
            out('self %s %s %s' % (self.nick, room, ' '.join(codes)))
        else:
            out('occupant %s %s %s' % (self.nick, room, nick))
        self.saw(room, nick).set()

    def on_conf(self, iq):
        iq.reply().send()
        if not self.conf.done():
            self.conf.set_result(iq.xml.find(MEDIA + 'conf'))


async def main():
    check_https()
    users = [User(jid, password) for jid, password in USERS]
    for user in users:
        user.connect(('127.0.0.1', XMPP_PORT))
        await asyncio.wait_for(user.ready.wait(), LIMIT)
    first, second = users

    items = await first['xep_0030'].get_items(jid='localhost', timeout=LIMIT)
    jids = sorted(item[0] for item in items['disco_items']['items'])
    out('items ' + ' '.join(jids))
    for jid in jids:
        info = (await first['xep_0030'].get_info(jid=jid, timeout=LIMIT)).xml
        kinds = sorted('%s/%s' % (i.get('category'), i.get('type')) for i in info.iter(DISCO_INFO + 'identity'))
        out('identities %s %s' % (jid, ' '.join(kinds)))
        cmcp = any(f.get('var', '').endswith('/ns/ZelCmcp.xsd') for f in info.iter(DISCO_INFO + 'feature'))
        out('features %s %s' % (jid, 'cmcp' if cmcp else '-'))

    for user in users:
        user['xep_0045'].join_muc(ROOM, user.nick)
        await asyncio.wait_for(user.saw(ROOM, user.nick).wait(), LIMIT)
    await asyncio.wait_for(first.saw(ROOM, second.nick).wait(), LIMIT)

    start = ET.Element(MEDIA + 'start')
    ET.SubElement(start, MEDIA + 'ip').text = '127.0.0.1'
    iq = first.make_iq(ito=ROOM, itype='set')
    iq.xml.append(start)
    await iq.send(timeout=LIMIT)
    out('started ' + ROOM)
    conf = await asyncio.wait_for(first.conf, LIMIT)
    with open(CONF_FILE, 'wb') as f:
        f.write(ET.tostring(conf))
    props = ' '.join(sorted('%s=%s' % (p.get('name'), p.get('value')) for p in conf.findall(MEDIA + 'prop')))
    out('conf %s %s %s' % (conf.get('reflector'), conf.get('id'), props))
    for user in users:
        user.disconnect()
    out('done')


try:
    asyncio.get_event_loop().run_until_complete(asyncio.wait_for(main(), 4 * LIMIT))
except Exception as e:  # shown to the test rather than lost
    out('failed %r' % e)
    sys.exit(1)
