"""A user on ejabberd through slixmpp for the XMPP service's tests: reads the disco answers of the
service's user, sends it a chat message asking for a receipt, and lets its receipt plug-in answer
what the service sends. Prints one line per event.

Arguments: jid password peer-full-jid ca-file port
"""
import asyncio
import sys

import slixmpp
from slixmpp.xmlstream.handler import Callback
from slixmpp.xmlstream.matcher import MatchXPath

JID, PASSWORD, PEER, CA, PORT = sys.argv[1:6]


def out(line):
    print(line, flush=True)


class Peer(slixmpp.ClientXMPP):
    def __init__(self):
        super().__init__(JID, PASSWORD)
        self.register_plugin('xep_0030')
        self.register_plugin('xep_0184')
        self.plugin['xep_0184'].auto_request = False
        self.ca_certs = CA
        self.add_event_handler('session_start', self.start)
        # Every message, with a body or not: the receipt plug-in answers each.
        self.register_handler(Callback('Any message', MatchXPath('{jabber:client}message'), self.on_message))
        self.add_event_handler('receipt_received', self.on_receipt)

    async def start(self, _):
        self.send_presence()
        info = await self['xep_0030'].get_info(jid=PEER, timeout=30)
        query = info['disco_info']
        out('identities ' + ' '.join('%s/%s' % (i[0], i[1]) for i in query['identities']))
        out('features %d' % len(query['features']))
        items = await self['xep_0030'].get_items(jid=PEER, timeout=30)
        out('items %d' % len(items['disco_items']['items']))
        message = self.make_message(mto=PEER, mbody='from bob', mtype='chat')
        message['id'] = '501'
        message['request_receipt'] = True
        message.send()
        out('sent')

    def on_message(self, message):
        body = message.xml.find('{jabber:client}body')
        out('message %s body=%s' % (message['id'], body.text if body is not None else '-'))

    def on_receipt(self, message):
        out('receipt %s' % message['receipt'])


peer = Peer()
peer.connect(('127.0.0.1', int(PORT)))
asyncio.get_event_loop().run_forever()
