#!/usr/bin/env python3
"""Sends discovery probes at a steady rate and counts the replies (used by soak.sh).

    probe_sender.py COUNT RATE [PROBE]

Run it inside a private network namespace only (sandbox.sh): the probes go to the
multicast group. It stops by itself after COUNT probes, and at the latest COUNT / RATE + 30
seconds after its start. Every 60 s and at the end it prints "probes: SENT sent, ANSWERED
answered".
"""
import selectors
import socket
import sys
import time

GROUP, PORT = "239.255.255.250", 37020


def main():
    count, rate = int(sys.argv[1]), float(sys.argv[2])
    probe = sys.argv[3].encode() if len(sys.argv) > 3 else b""
    sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    sock.setsockopt(socket.IPPROTO_IP, socket.IP_MULTICAST_TTL, 1)
    sock.setsockopt(socket.IPPROTO_IP, socket.IP_MULTICAST_LOOP, 1)
    sock.bind(("0.0.0.0", 0))
    sock.setblocking(False)
    sel = selectors.DefaultSelector()
    sel.register(sock, selectors.EVENT_READ)
    start = time.monotonic()
    hard_end = start + count / rate + 30
    tried = sent = answered = failed = 0
    next_report = start + 60

    def report():
        print(f"probes: {sent} sent, {answered} answered, {failed} send errors", flush=True)

    while time.monotonic() < hard_end:
        now = time.monotonic()
        if tried < count:
            due = start + tried / rate
            if now >= due:
                tried += 1
                try:
                    sock.sendto(probe, (GROUP, PORT))
                    sent += 1
                except OSError:
                    failed += 1
                continue
            wait = due - now
        else:  # the replies to the last probes get one more second
            wait = start + count / rate + 1 - now
            if wait <= 0:
                break
        for _ in sel.select(min(wait, 0.5)):
            while True:
                try:
                    sock.recvfrom(8192)
                except BlockingIOError:
                    break
                answered += 1
        if time.monotonic() >= next_report:
            report()
            next_report += 60
    report()


if __name__ == "__main__":
    main()
