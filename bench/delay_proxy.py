#!/usr/bin/python3
"""A TCP proxy on 127.0.0.1 that holds every piece of data for DELAY_MS before passing it on, in
each direction: a link with a round trip of twice the delay, without any kernel feature. Pieces
keep their order and are not slowed otherwise (bytes in flight are not limited).
Usage: delay_proxy.py TARGET_PORT DELAY_MS PORT_FILE   (writes the port it listens on)"""
import asyncio
import socket
import sys

target_port, delay = int(sys.argv[1]), int(sys.argv[2]) / 1000.0


async def pump(reader, writer):
    loop = asyncio.get_running_loop()
    queue = asyncio.Queue()

    async def deliver():
        while True:
            due, data = await queue.get()
            wait = due - loop.time()
            if wait > 0:
                await asyncio.sleep(wait)
            if data is None:
                break
            writer.write(data)
            await writer.drain()
        try:
            writer.write_eof()
        except OSError:
            pass

    sender = asyncio.create_task(deliver())
    try:
        while True:
            data = await reader.read(1 << 16)
            await queue.put((loop.time() + delay, data or None))
            if not data:
                break
    except OSError:
        await queue.put((loop.time() + delay, None))
    try:
        await sender
    except OSError:
        pass


async def handle(client_reader, client_writer):
    try:
        server_reader, server_writer = await asyncio.open_connection("127.0.0.1", target_port)
    except OSError:
        client_writer.close()
        return
    for w in (client_writer, server_writer):
        w.get_extra_info("socket").setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
    await asyncio.gather(pump(client_reader, server_writer), pump(server_reader, client_writer))
    for w in (client_writer, server_writer):
        w.close()


async def main():
    server = await asyncio.start_server(handle, "127.0.0.1", 0)
    with open(sys.argv[3], "w") as handle_file:
        handle_file.write(str(server.sockets[0].getsockname()[1]))
    async with server:
        await server.serve_forever()


asyncio.run(main())
