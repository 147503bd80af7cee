#!/usr/bin/env python3
"""A TCP relay on 127.0.0.1 that puts a network's latency between a client
and a server on the same machine (for machines without netem).

    latency_proxy.py --dir D --target PORT --delay MS [--name proxy]

Every chunk read from either side is written to the other side MS
milliseconds after it was read (the one-way time; a round trip costs twice
that), in order, without changing a byte. A new connection costs a round
trip before its first bytes leave, as TCP's handshake does: the client's
first chunk reaches the server no earlier than three one-way times after
the connect. A connection that ends on one side
is ended on the other once the bytes before the end have been delivered.

Files in D:
  NAME.port   the listening port, written once the relay accepts
  NAME.stats  JSON, rewritten whenever a count changes:
              {"connections": N, "flights": F}
              flights counts the client's flights: the chunks a client sends
              on a connection before anything or after the server's bytes
              reached it. A flight waits for the other side, so connections
              plus flights is the number of round trips the client paid.
  NAME.delay  optional: a number of milliseconds read at every connection,
              overriding --delay
"""

import argparse
import asyncio
import json
import os
import sys
import time


class Counts:
    def __init__(self, path):
        self.path = path
        self.connections = 0
        self.flights = 0
        self.write()

    def write(self):
        tmp = self.path + ".tmp"
        with open(tmp, "w") as f:
            json.dump({"connections": self.connections, "flights": self.flights}, f)
        os.replace(tmp, self.path)


class Direction:
    """One direction of one connection: chunks wait in a queue until their time."""

    def __init__(self, reader, writer, delay, on_chunk, not_before=0.0):
        self.reader = reader
        self.writer = writer
        self.delay = delay
        self.on_chunk = on_chunk
        self.not_before = not_before  # no chunk leaves before this time
        self.queue = asyncio.Queue()

    def due(self):
        return max(time.monotonic(), self.not_before) + self.delay

    async def read(self):
        try:
            while True:
                data = await self.reader.read(65536)
                self.on_chunk(data)
                await self.queue.put((self.due(), data))
                if not data:
                    return
        except (ConnectionError, OSError):
            await self.queue.put((self.due(), b""))

    async def write(self):
        try:
            while True:
                due, data = await self.queue.get()
                wait = due - time.monotonic()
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


async def main():
    parser = argparse.ArgumentParser(description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--dir", required=True)
    parser.add_argument("--target", type=int, required=True)
    parser.add_argument("--delay", type=float, default=0.0, help="one-way time in milliseconds")
    parser.add_argument("--name", default="proxy")
    options = parser.parse_args()
    counts = Counts(os.path.join(options.dir, options.name + ".stats"))
    delay_file = os.path.join(options.dir, options.name + ".delay")

    def delay_now():
        try:
            with open(delay_file) as f:
                return float(f.read().strip()) / 1000.0
        except (OSError, ValueError):
            return options.delay / 1000.0

    async def relay(client_reader, client_writer):
        connected = time.monotonic()
        try:
            server_reader, server_writer = await asyncio.open_connection("127.0.0.1", options.target)
        except OSError:
            client_writer.close()
            return
        delay = delay_now()
        counts.connections += 1
        counts.write()
        turn = {"client": True}  # the client's next chunk opens a flight

        def from_client(data):
            if data and turn["client"]:
                turn["client"] = False
                counts.flights += 1
                counts.write()

        def from_server(data):
            if data:
                turn["client"] = True

        # SYN and SYN-ACK: the client could send its first byte a round trip
        # after the connect began.
        up = Direction(client_reader, server_writer, delay, from_client, connected + 2 * delay)
        down = Direction(server_reader, client_writer, delay, from_server)
        await asyncio.gather(up.read(), up.write(), down.read(), down.write())
        for writer in (client_writer, server_writer):
            writer.close()

    server = await asyncio.start_server(relay, "127.0.0.1", 0)
    port = server.sockets[0].getsockname()[1]
    port_file = os.path.join(options.dir, options.name + ".port")
    with open(port_file + ".tmp", "w") as f:
        f.write("%d\n" % port)
    os.replace(port_file + ".tmp", port_file)
    parent = os.getppid()

    async def leave_with_parent():
        while os.getppid() == parent:
            await asyncio.sleep(0.5)
        os._exit(0)

    asyncio.ensure_future(leave_with_parent())
    async with server:
        await server.serve_forever()


if __name__ == "__main__":
    try:
        sys.exit(asyncio.run(main()))
    except KeyboardInterrupt:
        pass
