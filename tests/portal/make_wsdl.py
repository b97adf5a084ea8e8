#!/usr/bin/python3
"""Writes the two portal services' WSDL documents beside this file from the operations table of the
envelope vocabulary (schemas/PortalSoap/tests/operations.tsv): SOAP 1.1, document/literal, each
operation's input and output the service schema's request and response element, its soapAction the
bare operation name the session sends.

  make_wsdl.py    rewrites QuiloPortalUserService.wsdl and QuiloPortalGuestService.wsdl
"""
import os

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
SERVICES = {
    "user": ("QuiloPortalUserService", "http://quilo.example/user/v1_1", "PortalUser",
             "http://localhost/services/v1_1/QuiloPortalUserService"),
    # The session posts guest operations to the one service address it has.
    "guest": ("QuiloPortalGuestService", "http://quilo.example/guest", "PortalGuest",
              "http://localhost/services/v1_1/QuiloPortalUserService"),
}
# Actions the session spells otherwise than the element name gives.
ACTIONS = {"getEntityByEntityID": "getEntityByEntityId"}


def operations(service):
    with open(os.path.join(ROOT, "schemas", "PortalSoap", "tests", "operations.tsv")) as f:
        for line in f:
            _, request, _, response, svc = line.split()
            if svc == service:
                name = request[0].lower() + request[1:-len("Request")]
                yield name, request, response


def render(service):
    name, ns, vocabulary, location = SERVICES[service]
    ops = list(operations(service))
    out = ['<?xml version="1.0" encoding="UTF-8"?>',
           '<!-- Written by make_wsdl.py from the envelope\'s operations table; do not edit. -->',
           '<definitions xmlns="http://schemas.xmlsoap.org/wsdl/" '
           'xmlns:soap="http://schemas.xmlsoap.org/wsdl/soap/" xmlns:xs="http://www.w3.org/2001/XMLSchema" '
           'xmlns:p="%s" targetNamespace="%s" name="%s">' % (ns, ns, name),
           '  <types>',
           '    <xs:schema>',
           '      <xs:import namespace="%s" schemaLocation="../../schemas/%s/%s.xsd"/>' % (ns, vocabulary, vocabulary),
           '    </xs:schema>',
           '  </types>']
    for op, request, response in ops:
        out.append('  <message name="%s"><part name="body" element="p:%s"/></message>' % (request, request))
        out.append('  <message name="%s"><part name="body" element="p:%s"/></message>' % (response, response))
    out.append('  <portType name="%sPortType">' % name)
    for op, request, response in ops:
        out.append('    <operation name="%s"><input message="p:%s"/><output message="p:%s"/></operation>'
                   % (op, request, response))
    out.append('  </portType>')
    out.append('  <binding name="%sBinding" type="p:%sPortType">' % (name, name))
    out.append('    <soap:binding style="document" transport="http://schemas.xmlsoap.org/soap/http"/>')
    for op, request, response in ops:
        out.append('    <operation name="%s"><soap:operation soapAction="%s" style="document"/>'
                   '<input><soap:body use="literal"/></input><output><soap:body use="literal"/></output></operation>'
                   % (op, ACTIONS.get(op, op)))
    out.append('  </binding>')
    out.append('  <service name="%s"><port name="%sPort" binding="p:%sBinding"><soap:address location="%s"/>'
               '</port></service>' % (name, name, name, location))
    out.append('</definitions>')
    return "\n".join(out) + "\n"


if __name__ == "__main__":
    for service, (name, _, _, _) in SERVICES.items():
        with open(os.path.join(HERE, name + ".wsdl"), "w") as f:
            f.write(render(service))
