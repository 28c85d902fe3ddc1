#!/usr/bin/env python3
"""A camera's VISCA port for tests: records the VISCA message of every VISCA-over-IP datagram it
gets on UDP port 52381 (one hex line each, without the 8-byte header) and answers nothing.
Usage: visca_peer.py <log file>"""
import socket
import sys

s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
s.bind(("0.0.0.0", 52381))
with open(sys.argv[1], "a", buffering=1) as log:
    while True:
        data, _ = s.recvfrom(2048)
        if len(data) > 8:
            log.write(data[8:].hex() + "\n")
