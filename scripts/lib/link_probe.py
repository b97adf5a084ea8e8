"""What scripts/lib/link.sh asks of a link, from inside a member's namespace or beside it.

  link_probe.py round-trips HOST COUNT [LIMIT]   the round trips (ms) of COUNT TCP connections to a closed
                                                port of HOST, one a line; exits 1 when one gets no
                                                answer within LIMIT seconds (5)
  link_probe.py manage SOCKET COMMAND...        a wirefilter management command; prints its answer

A connection to a closed port is answered at once by a reset, so its time is the link's round trip
and nothing needs to listen at the far end.
"""
import re
import socket
import sys
import time

# The answer's status, after the prompt: "1000 Success" or an error's number and text.
STATUS = re.compile(r"^(?:\S+\$ )?(\d{4}) ")


def round_trips(host, count, limit):
    for _ in range(count):
        s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        s.settimeout(limit)
        start = time.monotonic()
        try:
            s.connect((host, 9))
            print("connected: port 9 is open", file=sys.stderr)
            return 1
        except ConnectionRefusedError:
            print("%.1f" % ((time.monotonic() - start) * 1000), flush=True)
        except OSError as e:
            print("no answer from %s: %s" % (host, e), file=sys.stderr)
            return 1
        finally:
            s.close()
    return 0


def manage(path, command):
    s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    s.settimeout(5)
    s.connect(path)
    s.sendall((command + "\n").encode())
    answer = b""
    deadline = time.monotonic() + 5
    while time.monotonic() < deadline:
        try:
            chunk = s.recv(4096)
        except socket.timeout:
            break
        if not chunk:
            break
        answer += chunk
        lines = answer.decode(errors="replace").splitlines()
        done = [m.group(1) for m in map(STATUS.match, lines) if m]
        if done:
            print(answer.decode(errors="replace"), end="")
            return 0 if done[-1] == "1000" else 1
    print(answer.decode(errors="replace"), end="")
    return 1


def main(argv):
    if len(argv) >= 3 and argv[0] == "round-trips":
        return round_trips(argv[1], int(argv[2]), float(argv[3]) if len(argv) > 3 else 5.0)
    if len(argv) >= 3 and argv[0] == "manage":
        return manage(argv[1], " ".join(argv[2:]))
    print(__doc__, file=sys.stderr)
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
