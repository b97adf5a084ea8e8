"""Answers the ICE tests' questions with aioice, one line of input to one line of output.

  prio COMPONENT TYPE LOCALPREF          -> candidate priority
  pair LOCAL REMOTE CONTROLLING(0|1)     -> candidate pair priority
  msg HEX KEY|-                          -> "ok METHOD CLASS ATTR,ATTR,..." or "error TEXT"
  addr HEX                               -> the XOR-MAPPED-ADDRESS as "IP PORT"
"""
import sys

try:
    from aioice import stun
    from aioice.candidate import Candidate, candidate_priority
    from aioice.ice import candidate_pair_priority
except ImportError:
    print("noaioice", flush=True)
    sys.exit(0)

print("ready", flush=True)
for line in sys.stdin:
    words = line.split()
    try:
        if words[0] == "prio":
            print(candidate_priority(int(words[1]), words[2], int(words[3])))
        elif words[0] == "pair":
            local = Candidate("L", 1, "udp", int(words[1]), "127.0.0.1", 1, "host")
            remote = Candidate("R", 1, "udp", int(words[2]), "127.0.0.1", 2, "host")
            print(candidate_pair_priority(local, remote, words[3] == "1"))
        elif words[0] == "msg":
            key = None if words[2] == "-" else words[2].encode()
            message = stun.parse_message(bytes.fromhex(words[1]), integrity_key=key)
            print("ok %d %d %s" % (int(message.message_method), int(message.message_class),
                                   ",".join(message.attributes.keys())))
        elif words[0] == "addr":
            message = stun.parse_message(bytes.fromhex(words[1]))
            ip, port = message.attributes["XOR-MAPPED-ADDRESS"][-2:]
            print("%s %d" % (ip, port))
        else:
            print("error unknown question")
    except Exception as error:  # the test reads the refusal
        print("error %s" % str(error).replace("\n", " "))
    sys.stdout.flush()
