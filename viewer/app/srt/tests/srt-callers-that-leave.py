#!/usr/bin/env python3
# Usage: srt-callers-that-leave.py <port> <give up after s>
# Two SRT callers of 127.0.0.1:<port> (Debian's libsrt, the one ffmpeg uses) that leave a listener
# serving one caller at a time with a caller that is gone: the first connects and holds the listener
# without sending; the second connects meanwhile (it waits in the accept queue), sends a little and
# closes; then the first closes. The listener must then get past the second one, which left while
# it waited. Calls until the listener is there, for at most the given time.
import ctypes
import socket
import struct
import sys
import time

SRTO_CONNTIMEO = 36
LOG_CRIT = 2

port, give_up = int(sys.argv[1]), float(sys.argv[2])
srt = ctypes.CDLL("libsrt-gnutls.so.1.5")
srt.srt_getlasterror_str.restype = ctypes.c_char_p
srt.srt_startup()
srt.srt_setloglevel(LOG_CRIT)
address = struct.pack("=H", socket.AF_INET) + struct.pack(">H", port) + socket.inet_aton("127.0.0.1") + bytes(8)
start = time.monotonic()
deadline = start + give_up


def say(text):
    # Each call as it ends, so that a test that waited in vain shows what the callers were doing.
    print(f"srt-callers-that-leave {time.monotonic() - start:7.3f} s: {text}", file=sys.stderr, flush=True)


def call(name):
    """A connected caller, or None once the time is up."""
    while time.monotonic() < deadline:
        s = srt.srt_create_socket()
        # Long enough for a listener slowed down by load: a caller that gave up mid-handshake would
        # leave it one more connection from nobody.
        timeout = ctypes.c_int(5000)
        srt.srt_setsockflag(s, SRTO_CONNTIMEO, ctypes.byref(timeout), ctypes.sizeof(timeout))
        if srt.srt_connect(s, address, len(address)) != -1:
            say(f"{name} connected")
            return s
        say(f"{name} not connected: {srt.srt_getlasterror_str().decode(errors='replace')}")
        srt.srt_close(s)
        time.sleep(0.1)
    return None


holder = call("holder")
# Refused while the listener has not taken the holder off its queue yet: called again.
leaver = call("leaver") if holder is not None else None
if leaver is not None:
    packet = bytes(1316)
    for _ in range(20):
        srt.srt_send(leaver, packet, len(packet))
    time.sleep(0.2)
    srt.srt_close(leaver)
    time.sleep(0.5)
if holder is not None:
    srt.srt_close(holder)
print(f"srt-callers-that-leave: {'done' if leaver is not None else 'gave up, no listener'}", file=sys.stderr)
srt.srt_cleanup()
