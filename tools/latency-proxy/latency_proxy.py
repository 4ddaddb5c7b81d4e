#!/usr/bin/env python3
"""A TCP proxy that makes loopback behave like a link with a chosen round-trip time.

Every byte is held for half the round-trip time in each direction, and a new connection passes
its first byte only one round trip after it was accepted (the handshake a real link would cost),
so that connection set-up, a TLS handshake and every call pay what they would over that link.
This machine's kernel has no network emulation; tests and benchmarks put this in front of the
substitute game server instead.

usage: latency_proxy.py --target HOST:PORT --rtt-ms MS [--listen PORT] [--port-file FILE]

It listens on 127.0.0.1 (port 0: any free port), writes "port=N" to the port file once it
listens, and runs until it is stopped.
"""

import argparse
import asyncio
import os
import sys
import time


class delayed_pipe:
    """One direction of a connection: chunks leave `delay` seconds after they arrived, in order,
    and not before `not_before` (a monotonic time)."""

    def __init__(self, reader, writer, delay, not_before):
        self.reader = reader
        self.writer = writer
        self.delay = delay
        self.not_before = not_before
        self.queue = asyncio.Queue()

    async def read(self):
        try:
            while True:
                data = await self.reader.read(65536)
                self.queue.put_nowait((time.monotonic() + self.delay, data))
                if not data:
                    return
        except (ConnectionError, OSError):
            self.queue.put_nowait((time.monotonic() + self.delay, b""))

    async def write(self):
        try:
            while True:
                due, data = await self.queue.get()
                wait = max(due, self.not_before) - time.monotonic()
                if wait > 0:
                    await asyncio.sleep(wait)
                if not data:
                    if self.writer.can_write_eof():
                        self.writer.write_eof()
                    return
                self.writer.write(data)
                await self.writer.drain()
        except (ConnectionError, OSError):
            pass

    async def run(self):
        await asyncio.gather(self.read(), self.write())


async def handle(client_reader, client_writer, target_host, target_port, rtt):
    accepted = time.monotonic()
    try:
        server_reader, server_writer = await asyncio.open_connection(target_host, target_port)
    except OSError:
        client_writer.close()
        return
    # The first byte of a new connection passes one round trip after it was accepted.
    first_byte = accepted + rtt
    upstream = delayed_pipe(client_reader, server_writer, rtt / 2, first_byte)
    downstream = delayed_pipe(server_reader, client_writer, rtt / 2, first_byte)
    try:
        await asyncio.gather(upstream.run(), downstream.run())
    finally:
        for writer in (server_writer, client_writer):
            writer.close()


async def serve(args):
    host, _, port = args.target.rpartition(":")
    rtt = args.rtt_ms / 1000.0
    server = await asyncio.start_server(lambda r, w: handle(r, w, host, int(port), rtt), "127.0.0.1", args.listen)
    listening = server.sockets[0].getsockname()[1]
    if args.port_file:
        temporary = args.port_file + ".tmp"
        with open(temporary, "w") as f:
            f.write("port=%d\n" % listening)
        os.replace(temporary, args.port_file)
    async with server:
        await server.serve_forever()


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--target", required=True, help="HOST:PORT of the server behind the proxy")
    parser.add_argument("--rtt-ms", type=float, required=True, help="round-trip time to add, in milliseconds")
    parser.add_argument("--listen", type=int, default=0, help="port on 127.0.0.1 (default: any free port)")
    parser.add_argument("--port-file", help="file that receives 'port=N' once the proxy listens")
    args = parser.parse_args()
    try:
        asyncio.run(serve(args))
    except KeyboardInterrupt:
        pass
    return 0


if __name__ == "__main__":
    sys.exit(main())
