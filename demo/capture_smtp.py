#!/usr/bin/python3
"""A local SMTP server that keeps every e-mail it receives.

Usage: capture_smtp.py MAILDIR PORTFILE [IDLE_SECONDS]

Listens on 127.0.0.1 on a free port, writes that port to PORTFILE, and stores
each accepted e-mail as MAILDIR/NNN.eml (envelope sender and recipients in
X-Envelope-From / X-Envelope-To lines before the message). Stops by itself
after IDLE_SECONDS (default 120) without a connection, or on SIGTERM/SIGINT.
"""
import asyncio
import os
import signal
import sys

from aiosmtpd.smtp import SMTP


class Capture:
    def __init__(self, maildir):
        self.maildir = maildir
        self.count = 0

    async def handle_DATA(self, server, session, envelope):
        self.count += 1
        path = os.path.join(self.maildir, "%03d.eml" % self.count)
        with open(path + ".part", "wb") as out:
            out.write(b"X-Envelope-From: " + envelope.mail_from.encode() + b"\r\n")
            for rcpt in envelope.rcpt_tos:
                out.write(b"X-Envelope-To: " + rcpt.encode() + b"\r\n")
            out.write(envelope.original_content or envelope.content)
        os.rename(path + ".part", path)
        return "250 OK message %d stored" % self.count


async def main():
    maildir, portfile = sys.argv[1], sys.argv[2]
    idle_limit = float(sys.argv[3]) if len(sys.argv) > 3 else 120.0
    os.makedirs(maildir, exist_ok=True)
    handler = Capture(maildir)
    loop = asyncio.get_running_loop()
    last_activity = [loop.time()]

    def factory():
        last_activity[0] = loop.time()
        return SMTP(handler, hostname="capture.localhost", data_size_limit=None)

    server = await loop.create_server(factory, "127.0.0.1", 0)
    port = server.sockets[0].getsockname()[1]
    with open(portfile + ".part", "w") as out:
        out.write("%d\n" % port)
    os.rename(portfile + ".part", portfile)

    stop = asyncio.Event()
    for signum in (signal.SIGTERM, signal.SIGINT):
        loop.add_signal_handler(signum, stop.set)
    while not stop.is_set():
        try:
            await asyncio.wait_for(stop.wait(), timeout=1.0)
        except asyncio.TimeoutError:
            if loop.time() - last_activity[0] > idle_limit:
                break
    server.close()
    await server.wait_closed()


if __name__ == "__main__":
    asyncio.run(main())
