#!/usr/bin/python3
"""Sender simulator for tests: answers "JOIN"/"SUBS"/"KEEP" on UDP and streams "AUD0" (and "TALK") packets to
the socket that subscribed. It ends when the process that started it ends.

A packet carries --frames frames; by default as many as the receiver reads from one datagram (1108 bytes): 136
plain, 131 sealed. More than that is refused, since the receiver would drop every such packet.

Prints "PORT <n>" on its first stdout line (it binds to a port the OS picks). Every control datagram it gets is
logged as "<ms since start> <hex bytes>" to --log. The stream starts at the first subscribe datagram.

--script takes comma-separated events "<packet index>:<action>", applied before that packet is sent:
  skip=N     the sequence number jumps N ahead (N packets missing)
  back=N     the sequence number goes N back (late or repeated packets)
  rate=R     the rate field changes to R
  pause=MS   nothing is sent for MS milliseconds
"""
import argparse
import socket
import sys
import threading
import time

import stream_packets


def parse_script(text):
    events = {}
    for item in filter(None, (text or "").split(",")):
        index, action = item.split(":", 1)
        name, _, value = action.partition("=")
        events.setdefault(int(index), []).append((name, int(value or 0)))
    return events


# The receiver reads this much of each datagram and drops a packet whose frames do not all arrive.
RECEIVER_READ_BYTES = 1108
HEADER_BYTES = 20
SEAL_BYTES = 40


def datagram_bytes(frames, sealed):
    return HEADER_BYTES + (SEAL_BYTES if sealed else 0) + frames * 8


def frames_that_fit(sealed):
    return (RECEIVER_READ_BYTES - HEADER_BYTES - (SEAL_BYTES if sealed else 0)) // 8


class Sender:
    def __init__(self, args):
        self.args = args
        self.key = stream_packets.derive_key(args.code) if args.code and not args.plain else None
        self.sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.sock.bind((args.bind, 0))
        self.target = None
        self.started = threading.Event()
        self.lock = threading.Lock()
        self.log = open(args.log, "a", buffering=1) if args.log else None
        self.t0 = time.monotonic()

    def send(self, data):
        with self.lock:
            target = self.target
        if target is not None:
            self.sock.sendto(data, target)

    def stream(self):
        self.started.wait()
        a = self.args
        events = parse_script(a.script)
        rate, sequence = a.rate, a.start_sequence
        interval = a.interval_ms / 1000.0 if a.interval_ms else a.frames / float(a.rate or 48000)
        next_time = time.monotonic()
        for index in range(a.packets):
            for name, value in events.get(index, []):
                if name == "skip":
                    sequence = (sequence + value) & 0xFFFFFFFF
                elif name == "back":
                    sequence = (sequence - value) & 0xFFFFFFFF
                elif name == "rate":
                    rate = value
                elif name == "pause":
                    time.sleep(value / 1000.0)
                    next_time = time.monotonic()
            self.send(stream_packets.audio_packet(self.key, rate, sequence, a.frames))
            if a.talk_every and index % a.talk_every == 0:
                self.send(stream_packets.talk_packet(self.key, a.frames))
            sequence = (sequence + 1) & 0xFFFFFFFF
            next_time += interval
            delay = next_time - time.monotonic()
            if delay > 0:
                time.sleep(delay)

    def serve(self):
        print("PORT %d" % self.sock.getsockname()[1], flush=True)
        threading.Thread(target=self.stream, daemon=True).start()
        while True:
            data, peer = self.sock.recvfrom(2048)
            if self.log:
                self.log.write("%d %s\n" % (int((time.monotonic() - self.t0) * 1000), data.hex()))
            if data[:4] in (b"JOIN", b"SUBS"):
                with self.lock:
                    self.target = peer
                self.started.set()


def main():
    p = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    p.add_argument("--bind", default="127.0.0.1")
    p.add_argument("--log")
    p.add_argument("--code", default="")
    p.add_argument("--plain", action="store_true", help="send unsealed packets even with a code")
    p.add_argument("--rate", type=int, default=48000)
    p.add_argument("--frames", type=int, default=None,
                   help="frames per packet; by default the most that one receiver read of %d bytes takes: "
                        "%d plain, %d sealed" % (RECEIVER_READ_BYTES, frames_that_fit(False), frames_that_fit(True)))
    p.add_argument("--packets", type=int, default=1000)
    p.add_argument("--interval-ms", type=float, default=0.0)
    p.add_argument("--start-sequence", type=int, default=0)
    p.add_argument("--talk-every", type=int, default=0)
    p.add_argument("--script", default="")
    args = p.parse_args()
    sealed = bool(args.code) and not args.plain
    if args.frames is None:
        args.frames = frames_that_fit(sealed)
    elif args.frames > frames_that_fit(sealed):
        p.error("--frames %d makes %d-byte %s datagrams, but the receiver reads at most %d bytes of one: use at most "
                "%d frames" % (args.frames, datagram_bytes(args.frames, sealed), "sealed" if sealed else "plain",
                               RECEIVER_READ_BYTES, frames_that_fit(sealed)))
    stream_packets.end_with_parent()
    try:
        Sender(args).serve()
    except KeyboardInterrupt:
        sys.exit(0)


if __name__ == "__main__":
    main()
