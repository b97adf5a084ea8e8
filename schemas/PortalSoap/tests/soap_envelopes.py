"""zeep's reading and writing of whole SOAP envelopes through the portal services' WSDL documents
(tests/portal), for the envelope binding's tests.

  answers <dir>   writes <tag>.xml for every request and response of both services, each rendered by
                  zeep as its operation's input or output from values that fill every field (texts
                  that need escaping, an enumeration's last literal, two entries of what repeats);
                  and fault-<n>-<kind>.xml
                  and fault-<n>-<kind>-actor.xml for each alternative of the user service's fault
                  detail (n counts from 1), plus fault-0-none.xml without detail or actor
  same <dir>      for every X.ours.xml beside an X.xml: the Body's element of both is the same tree
                  (namespaces, names, attributes and texts; prefixes do not matter), ours is valid
                  against PortalSoap.xsd and the service schemas, and zeep reads each request of
                  ours as its WSDL operation's input and writes it back the same
"""
import os
import sys

from lxml import etree
from zeep import Client

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.normpath(os.path.join(HERE, "..", "..", ".."))
sys.path.insert(0, os.path.join(ROOT, "schemas", "PortalUser", "tests"))
import zeep_round_trip  # noqa: E402

SOAP = "http://schemas.xmlsoap.org/soap/envelope/"
WSDLS = [os.path.join(ROOT, "tests", "portal", name + ".wsdl")
         for name in ("QuiloPortalGuestService", "QuiloPortalUserService")]


def clients():
    for path in WSDLS:
        client = Client(path)
        binding = list(client.wsdl.bindings.values())[0]
        yield client, binding


def tags():
    """(request tag, request element, response tag, response element, service) of the operations table."""
    with open(os.path.join(HERE, "operations.tsv")) as f:
        for line in f:
            t, request, rt, response, service = line.split()
            yield int(t), request, int(rt), response, service


def enums_of(service):
    """The service schema's enumerations by name, as the service tests' helper reads them."""
    vocabulary = "PortalGuest" if service == "guest" else "PortalUser"
    root = etree.parse(os.path.join(ROOT, "schemas", vocabulary, vocabulary + ".xsd")).getroot()
    return {t.get("name"): [e.get("value") for e in t.iter(zeep_round_trip.XS + "enumeration")]
            for t in root.findall(zeep_round_trip.XS + "simpleType")}


def envelope_with(child):
    envelope = etree.Element("{%s}Envelope" % SOAP, nsmap={"soap": SOAP})
    body = etree.SubElement(envelope, "{%s}Body" % SOAP)
    body.append(child)
    return envelope


def answers(directory):
    written = 0
    by_element = {}
    for t, request, rt, response, service in tags():
        by_element[(request, service)] = t
        by_element[(response, service)] = rt
    for client, binding in clients():
        service = "guest" if "Guest" in binding.name.text else "user"
        schema = client.wsdl.types
        enums = enums_of(service)
        tns = binding.name.namespace
        for op in binding._operations.values():
            for element in (op.input.body, op.output.body):
                values = zeep_round_trip.fill(schema, tns, enums, element.type)
                holder = etree.Element("holder")
                element.render(holder, element.type(**values))
                tag = by_element[(element.qname.localname, service)]
                with open(os.path.join(directory, "%d.xml" % tag), "wb") as f:
                    f.write(etree.tostring(envelope_with(holder[0])))
                written += 1
        if service != "user":
            continue
        detail_type = schema.get_type("{%s}ErrorMessageDetail" % tns)
        kinds = [e.name for _, e in detail_type._element.elements]
        for n, kind in [(0, None)] + list(enumerate(kinds, 1)):
            for actor in ([False] if kind is None else [False, True]):
                fault = etree.Element("{%s}Fault" % SOAP)
                etree.SubElement(fault, "{%s}faultcode" % SOAP).text = "soap:Server"
                etree.SubElement(fault, "{%s}faultstring" % SOAP).text = "no room <%s> & more" % (kind or "none")
                if actor:
                    etree.SubElement(fault, "{%s}faultactor" % SOAP).text = "portal"
                if kind is not None:
                    detail = etree.SubElement(fault, "{%s}detail" % SOAP)
                    param = dict(detail_type._element.elements)[kind].type
                    value = detail_type(**{kind: param(**zeep_round_trip.fill(schema, tns, enums, param))})
                    detail_type.render(detail, value)
                name = "fault-%d-%s%s.xml" % (n, kind or "none", "-actor" if actor else "")
                with open(os.path.join(directory, name), "wb") as f:
                    f.write(etree.tostring(envelope_with(fault)))
                written += 1
    print("wrote %d answers" % written)
    return 0


def same(directory):
    inputs = {}
    for client, binding in clients():
        for op in binding._operations.values():
            inputs[op.input.body.qname.text] = (client, op)
    # libxml2's validator, as xmllint runs it, over the envelope and both service schemas.
    schema = etree.XMLSchema(etree.parse(os.path.join(HERE, "..", "PortalSoap.xsd")))
    compared = requests_read = 0
    for name in sorted(os.listdir(directory)):
        if not name.endswith(".ours.xml"):
            continue
        trees = []
        for path in (name[:-len(".ours.xml")] + ".xml", name):
            body = etree.parse(os.path.join(directory, path)).getroot().find("{%s}Body" % SOAP)
            trees.append(zeep_round_trip.tree(body[0]))
        if trees[0] != trees[1]:
            print("%s: ours differs from zeep's:\n  zeep %s\n  ours %s" % (name, trees[0], trees[1]))
            return 1
        ours_document = etree.parse(os.path.join(directory, name))
        if not schema.validate(ours_document):
            print("%s: not valid: %s" % (name, schema.error_log.last_error))
            return 1
        compared += 1
        # A request we wrote is its operation's input to zeep, with the values zeep wrote it from.
        ours = etree.parse(os.path.join(directory, name)).getroot().find("{%s}Body" % SOAP)[0]
        if ours.tag in inputs:
            client, op = inputs[ours.tag]
            again = etree.Element("again")
            op.input.body.render(again, op.input.body.parse(ours, client.wsdl.types))
            if zeep_round_trip.tree(again[0]) != trees[1]:
                print("%s: zeep reads %s otherwise" % (name, op.name))
                return 1
            requests_read += 1
    print("compared %d documents, %d of them requests zeep read as their operation's input"
          % (compared, requests_read))
    return 0


if __name__ == "__main__":
    mode, directory = sys.argv[1], sys.argv[2]
    sys.exit({"answers": answers, "same": same}[mode](directory))
