#!/usr/bin/env python3
"""A plain VISCA controller for tests: sends each hex message to a relay port of the viewer and
prints every answer (hex, one a line) that arrives within the wait after it. With --until, the wait
for a message ends early at the first answer (hex) that the regular expression matches.
Usage: visca_controller.py <port> <wait ms> [--until <regex>] <hex message>..."""
import re
import socket
import sys
import time

port, wait = int(sys.argv[1]), int(sys.argv[2]) / 1000
messages = sys.argv[3:]
until = None
if messages[:1] == ["--until"]:
    until, messages = re.compile(messages[1]), messages[2:]
s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
for message in messages:
    s.sendto(bytes.fromhex(message), ("127.0.0.1", port))
    deadline = time.monotonic() + wait
    while (left := deadline - time.monotonic()) > 0:
        s.settimeout(left)
        try:
            answer = s.recvfrom(2048)[0].hex()
        except socket.timeout:
            break
        print(answer, flush=True)
        if until and until.search(answer):
            break
    print("--", flush=True)
