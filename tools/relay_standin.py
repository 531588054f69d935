#!/usr/bin/python3
"""Relay stand-in for tests: serves wss://localhost:<port>/ws?c=<code> and streams sealed "AUD0" packets for that
code (the key is derived from the code as the relay's URL carries it, so a wrongly escaped code does not open).

Its TLS certificate is issued by a test CA that it makes in --cert-dir; clients trust it through SSL_CERT_FILE
pointing at the bundle it writes there (the system's certificates plus the test CA).

Prints "PORT <n>" and then "BUNDLE <path>" on stdout. Logs "<ms since start> <event> <path>" lines to --log for
every handshake: attempt, refused, open, closed.

Scenario: the first connection sends --packets packets (then stays open, or closes after --drop-after packets, or
at once with --drop-at-once);
the next --refuse handshakes are answered 503; later connections send nothing when --silent-after-drop is given.
With --ignore-close the relay stops reading once a link is open, so it never answers the client's close frame.
With --flood-pings it stops reading too and sends pings as fast as the link takes them, so the client's answers
fill the connection; it logs "stalled <path>" once the client no longer takes anything either.

It ends when the process that started it ends.
"""
import argparse
import asyncio
import http
import os
import socket
import ssl
import subprocess
import sys
import time
import urllib.parse

import websockets

import stream_packets

SYSTEM_BUNDLE = "/etc/ssl/certs/ca-certificates.crt"


def make_certificates(folder):
    os.makedirs(folder, exist_ok=True)
    ca_key, ca_pem = os.path.join(folder, "ca.key"), os.path.join(folder, "ca.pem")
    key, csr, pem = (os.path.join(folder, n) for n in ("server.key", "server.csr", "server.pem"))
    ext = os.path.join(folder, "server.ext")
    run = lambda *a: subprocess.run(a, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    run("openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", ca_key, "-out", ca_pem,
        "-days", "2", "-subj", "/CN=Tavlo Test CA")
    run("openssl", "req", "-newkey", "rsa:2048", "-nodes", "-keyout", key, "-out", csr, "-subj", "/CN=localhost")
    with open(ext, "w") as f:
        f.write("subjectAltName=DNS:localhost,DNS:ip6-localhost\n")
    run("openssl", "x509", "-req", "-in", csr, "-CA", ca_pem, "-CAkey", ca_key, "-CAcreateserial", "-out", pem,
        "-days", "2", "-extfile", ext)
    bundle = os.path.join(folder, "bundle.pem")
    with open(bundle, "w") as out:
        if os.path.exists(SYSTEM_BUNDLE):
            out.write(open(SYSTEM_BUNDLE).read())
        out.write(open(ca_pem).read())
    return pem, key, bundle


def bind_loopback_pair():
    """One port bound on 127.0.0.1 and, when the machine has IPv6, on ::1, so "localhost" reaches only us."""
    for _ in range(50):
        v4 = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        v4.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        v4.bind(("127.0.0.1", 0))
        port = v4.getsockname()[1]
        try:
            v6 = socket.socket(socket.AF_INET6, socket.SOCK_STREAM)
        except OSError:
            return port, [v4]
        try:
            v6.setsockopt(socket.IPPROTO_IPV6, socket.IPV6_V6ONLY, 1)
            v6.bind(("::1", port))
            return port, [v4, v6]
        except OSError as e:
            v6.close()
            if e.errno == 99:  # no IPv6 loopback address here
                return port, [v4]
            v4.close()
    raise SystemExit("no free port pair")


class Relay:
    def __init__(self, args):
        self.args = args
        self.connections = 0
        self.refused = 0
        self.t0 = time.monotonic()
        self.log = open(args.log, "a", buffering=1) if args.log else None

    def note(self, event, path):
        if self.log:
            self.log.write("%d %s %s\n" % (int((time.monotonic() - self.t0) * 1000), event, path))

    async def process_request(self, path, headers):
        self.note("attempt", path)
        if not path.startswith("/ws?"):
            return http.HTTPStatus.NOT_FOUND, [], b"not found\n"
        if self.connections >= 1 and self.refused < self.args.refuse:
            self.refused += 1
            self.note("refused", path)
            return http.HTTPStatus.SERVICE_UNAVAILABLE, [], b"busy\n"
        return None

    async def handler(self, ws, path):
        a = self.args
        self.connections += 1
        first = self.connections == 1
        self.note("open", path)
        code = urllib.parse.parse_qs(urllib.parse.urlsplit(path).query).get("c", [""])[0]
        key = stream_packets.derive_key(code) if code else None
        interval = a.frames / float(a.rate)
        if a.ignore_close or a.flood_pings:
            ws.transport.pause_reading()
        try:
            if a.flood_pings:
                await self.flood_pings(ws, path)
            if first and a.drop_at_once:
                await ws.close(1011, "relay lost its sender")
                return
            if first or not a.silent_after_drop:
                for i in range(a.packets):
                    if first and a.drop_after and i == a.drop_after:
                        await ws.close(1001, "relay going away")
                        break
                    await ws.send(stream_packets.audio_packet(key, a.rate, i, a.frames))
                    if a.text_every and i % a.text_every == 0:
                        await ws.send("meta %d" % i)
                    await asyncio.sleep(interval)
            await ws.wait_closed()
        except websockets.ConnectionClosed:
            pass
        finally:
            self.note("closed", path)

    async def flood_pings(self, ws, path):
        # A small receive buffer and the largest pings (125 bytes) fill the connection within moments.
        ws.transport.get_extra_info("socket").setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
        stalled = False
        while not ws.closed:
            answered = await ws.ping(os.urandom(125))
            # Never awaited: retrieving the outcome keeps asyncio from reporting it as lost.
            answered.add_done_callback(lambda f: f.cancelled() or f.exception())
            # Bytes wait in our own buffer once the socket's buffers are full. If the client takes none of a
            # good pile of them while no more are sent, it stopped reading (it does while its answers cannot be
            # written).
            waiting = ws.transport.get_write_buffer_size()
            if not stalled and waiting > (1 << 16):
                await asyncio.sleep(0.5)
                if ws.transport.get_write_buffer_size() >= waiting:
                    stalled = True
                    self.note("stalled", path)

    async def serve(self, sockets, context):
        # Flooding pings wait for the socket only past 16 MiB of unsent bytes, so the flood goes on however the
        # client reads.
        write_limit = (1 << 24) if self.args.flood_pings else (1 << 16)
        servers = [await websockets.serve(self.handler, sock=s, ssl=context, process_request=self.process_request,
                                          max_size=None, ping_interval=None, write_limit=write_limit)
                   for s in sockets]
        await asyncio.gather(*(s.wait_closed() for s in servers))


def main():
    p = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    p.add_argument("--cert-dir", required=True)
    p.add_argument("--log")
    p.add_argument("--rate", type=int, default=48000)
    p.add_argument("--frames", type=int, default=136)
    p.add_argument("--packets", type=int, default=100000)
    p.add_argument("--drop-after", type=int, default=0)
    p.add_argument("--refuse", type=int, default=0)
    p.add_argument("--silent-after-drop", action="store_true")
    p.add_argument("--drop-at-once", action="store_true", help="the first connection closes before sending")
    p.add_argument("--text-every", type=int, default=0)
    p.add_argument("--ignore-close", action="store_true", help="never read, so never answer a close frame")
    p.add_argument("--flood-pings", action="store_true", help="never read, and send pings without pause")
    args = p.parse_args()
    stream_packets.end_with_parent()

    pem, key, bundle = make_certificates(args.cert_dir)
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(pem, key)
    port, sockets = bind_loopback_pair()
    for s in sockets:
        s.listen(64)
    print("PORT %d" % port, flush=True)
    print("BUNDLE %s" % bundle, flush=True)
    try:
        asyncio.run(Relay(args).serve(sockets, context))
    except KeyboardInterrupt:
        sys.exit(0)


if __name__ == "__main__":
    main()
