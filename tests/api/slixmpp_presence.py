"""A contact on ejabberd through slixmpp for the user's tests: signs in and announces one presence,
then stays until it is stopped. Prints "sent" once the presence is out.

Arguments: jid password show status ca-file port
"""
import asyncio
import sys

import slixmpp

JID, PASSWORD, SHOW, STATUS, CA, PORT = sys.argv[1:7]


class Contact(slixmpp.ClientXMPP):
    def __init__(self):
        super().__init__(JID, PASSWORD)
        self.ca_certs = CA
        self.add_event_handler('session_start', self.start)

    async def start(self, _):
        self.send_presence(pshow=SHOW, pstatus=STATUS)
        print('sent', flush=True)


contact = Contact()
contact.connect(('127.0.0.1', int(PORT)))
asyncio.get_event_loop().run_forever()
