#!/usr/bin/env python3
"""A plain VISCA controller for tests: sends each hex message to a relay port of the viewer and
prints every answer (hex, one a line) that arrives within the wait after it.
Usage: visca_controller.py <port> <wait ms> <hex message>..."""
import socket
import sys

port, wait = int(sys.argv[1]), int(sys.argv[2]) / 1000
s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
s.settimeout(wait)
for message in sys.argv[3:]:
    s.sendto(bytes.fromhex(message), ("127.0.0.1", port))
    try:
        while True:
            print(s.recvfrom(2048)[0].hex(), flush=True)
    except socket.timeout:
        pass
    print("--", flush=True)
