#!/usr/bin/env python3
"""HTTPS authentication backend for the pace benchmark (loopback only).

Answers POST /api/v1/auth/me with 200 {"ok":true} after a set delay (--delay-ms, default 30), or
after --slow-ms (default 2000) when the token starts with "slow-". Connections are kept alive
(HTTP/1.1); every connection and every wait is a coroutine of one asyncio loop, so a thousand
waiting answers cost no threads.
"""
import argparse
import asyncio
import json
import ssl
import sys


async def serve(reader, writer, options):
    try:
        while True:
            head = await reader.readuntil(b"\r\n\r\n")
            length = 0
            keep_alive = True
            for line in head.split(b"\r\n")[1:]:
                name, _, value = line.partition(b":")
                name = name.strip().lower()
                if name == b"content-length":
                    length = int(value.strip() or 0)
                elif name == b"connection" and value.strip().lower() == b"close":
                    keep_alive = False
            body = await reader.readexactly(length) if length else b""
            try:
                token = json.loads(body or b"{}").get("token", "")
            except (ValueError, AttributeError):
                token = ""
            slow = isinstance(token, str) and token.startswith("slow-")
            await asyncio.sleep((options.slow_ms if slow else options.delay_ms) / 1000)
            answer = b'{"ok":true}'
            writer.write(b"HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: %d\r\n%s\r\n%s"
                         % (len(answer), b"" if keep_alive else b"Connection: close\r\n", answer))
            await writer.drain()
            if not keep_alive:
                break
    except (asyncio.IncompleteReadError, ConnectionError, ssl.SSLError, asyncio.LimitOverrunError):
        pass
    finally:
        writer.close()


async def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--port", type=int, required=True)
    parser.add_argument("--cert", required=True)
    parser.add_argument("--key", required=True)
    parser.add_argument("--delay-ms", type=int, default=30)
    parser.add_argument("--slow-ms", type=int, default=2000)
    options = parser.parse_args()
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(options.cert, options.key)
    server = await asyncio.start_server(lambda r, w: serve(r, w, options), "127.0.0.1", options.port,
                                        ssl=context, backlog=512)
    print("delay backend listening on 127.0.0.1:%d" % options.port, flush=True)
    async with server:
        await server.serve_forever()


if __name__ == "__main__":
    sys.exit(asyncio.run(main()))
