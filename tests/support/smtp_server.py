#!/usr/bin/python3
"""An SMTP server for tests, on 127.0.0.1 and an ephemeral port.

Run with Debian's /usr/bin/python3 (it needs python3-aiosmtpd):

    smtp_server.py --mode MODE --dir DIR [--lifetime SECONDS]

It prints "PORT <number>" on a line of its own as soon as it listens, records
every message whose data it received in DIR (NNN.eml: the message bytes as
sent, dot-stuffing undone; NNN.envelope: "helo NAME", "from ADDRESS" and one
"to ADDRESS" line per accepted recipient, written after the .eml), and exits
when its standard input closes or after SECONDS (default 300). In every
aiosmtpd mode a recipient whose address begins with "refused" is answered
"550 5.1.1 <ADDRESS>: Recipient address rejected".

Modes:
  normal        aiosmtpd (greeting "220 braxolin-test ESMTP ready"), accepts
                every message with "250 OK queued as N"
  refuse-data   aiosmtpd, answers the end of the data with 554, then says
                nothing more unless asked
  refuse-first  aiosmtpd, answers the end of the first message's data with
                "554 5.7.1 Virus found", accepts the later ones
  bare-codes    aiosmtpd, every single-line reply is its code alone ("220",
                "250", "354", "221")
  malformed     aiosmtpd, answers MAIL FROM with "Sender OK" (no code)
  closing       aiosmtpd, accepts the first message, then answers the next
                MAIL FROM with "421 4.3.2 Service shutting down"
  pipelining    aiosmtpd, announces PIPELINING to EHLO and writes every
                chunk it receives outside the message data to DIR/flights
                (one line per chunk, each CR LF shown as "|")
  two-line-250  aiosmtpd, answers the end of the data with "250-" and "250 "
  continuation  aiosmtpd, answers HELO with three lines ("250-", "250-",
                "250 ") and accepts every message
  close-in-data greets and answers every command with 250 (DATA with 354),
                then closes the connection after the first line of data
  silent        accepts connections and never says anything
  stall-second  aiosmtpd, accepts the first message, then never answers the
                next MAIL FROM
"""

import argparse
import asyncio
import os
import sys
import threading

HOSTNAME = "braxolin-test"


class Recorder:
    def __init__(self, directory):
        self.directory = directory
        self.count = 0

    def record(self, helo, mail_from, rcpt_tos, content):
        self.count += 1
        base = os.path.join(self.directory, "%03d" % self.count)
        self._write(base + ".eml", content)
        lines = ["helo " + (helo or ""), "from " + (mail_from or "")]
        lines += ["to " + address for address in rcpt_tos]
        self._write(base + ".envelope", ("\n".join(lines) + "\n").encode("latin-1"))

    @staticmethod
    def _write(path, data):
        with open(path + ".tmp", "wb") as out:
            out.write(data)
        os.rename(path + ".tmp", path)


class RecordingHandler:
    def __init__(self, recorder, mode):
        self.recorder = recorder
        self.mode = mode

    async def handle_EHLO(self, server, session, envelope, hostname, responses):
        session.host_name = hostname
        if self.mode == "pipelining":
            responses.insert(-1, "250-PIPELINING")
        return responses

    async def handle_MAIL(self, server, session, envelope, address, mail_options):
        if self.mode == "malformed":
            return "Sender OK"
        if self.mode == "closing" and self.recorder.count >= 1:
            return "421 4.3.2 Service shutting down"
        if self.mode == "stall-second" and self.recorder.count >= 1:
            await asyncio.Event().wait()
        envelope.mail_from = address
        envelope.mail_options.extend(mail_options)
        return "250 OK"

    async def handle_RCPT(self, server, session, envelope, address, rcpt_options):
        if address.startswith("refused"):
            return "550 5.1.1 <%s>: Recipient address rejected" % address
        envelope.rcpt_tos.append(address)
        envelope.rcpt_options.extend(rcpt_options)
        return "250 OK"

    async def handle_HELO(self, server, session, envelope, hostname):
        session.host_name = hostname
        if self.mode == "continuation":
            return "250-%s greets %s\r\n250-second line\r\n250 last line" % (HOSTNAME, hostname)
        return "250 " + HOSTNAME

    async def handle_DATA(self, server, session, envelope):
        self.recorder.record(session.host_name, envelope.mail_from, envelope.rcpt_tos,
                             envelope.original_content)
        number = self.recorder.count
        if self.mode == "refuse-data":
            return "554 Transaction failed"
        if self.mode == "refuse-first" and number == 1:
            return "554 5.7.1 Virus found"
        if self.mode == "two-line-250":
            return "250-Accepted\r\n250 Queued as %d" % number
        return "250 OK queued as %d" % number


async def close_in_data(reader, writer):
    writer.write(b"220 " + HOSTNAME.encode() + b" ready\r\n")
    in_data = False
    while True:
        line = await reader.readline()
        if not line:
            break
        if in_data:
            break
        if line.strip().upper() == b"DATA":
            writer.write(b"354 go ahead\r\n")
            in_data = True
        else:
            writer.write(b"250 OK\r\n")
        await writer.drain()
    writer.close()


async def silent(reader, writer):
    while await reader.read(65536):
        pass
    writer.close()


def server_class(mode, directory):
    from aiosmtpd.smtp import SMTP

    class TestSMTP(SMTP):
        async def push(self, status):
            if mode == "bare-codes" and isinstance(status, str) and "\r\n" not in status:
                status = status[:3]
            await super().push(status)

        def data_received(self, data):
            # The message data itself is left out: only command flights count.
            if mode == "pipelining":
                seen = getattr(self, "_seen", b"") + data
                if not getattr(self, "_in_data", False):
                    with open(os.path.join(directory, "flights"), "ab") as out:
                        out.write(data.replace(b"\r\n", b"|") + b"\n")
                    self._in_data = seen.endswith(b"DATA\r\n")
                elif seen.endswith(b"\r\n.\r\n"):
                    self._in_data = False
                self._seen = seen[-8:]
            super().data_received(data)

    return TestSMTP


async def start_server(mode, recorder):
    if mode == "close-in-data":
        return await asyncio.start_server(close_in_data, "127.0.0.1", 0)
    if mode == "silent":
        return await asyncio.start_server(silent, "127.0.0.1", 0)
    smtp = server_class(mode, recorder.directory)
    handler = RecordingHandler(recorder, mode)
    loop = asyncio.get_running_loop()
    return await loop.create_server(
        lambda: smtp(handler, hostname=HOSTNAME, ident="ESMTP ready", data_size_limit=None,
                     decode_data=False),
        "127.0.0.1", 0)


def watch_stdin(loop, stop):
    try:
        while sys.stdin.buffer.read(4096):
            pass
    finally:
        loop.call_soon_threadsafe(stop.set)


async def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--mode", default="normal",
                        choices=["normal", "refuse-data", "refuse-first", "bare-codes", "malformed",
                                 "closing", "pipelining", "two-line-250", "continuation",
                                 "close-in-data", "silent", "stall-second"])
    parser.add_argument("--dir", required=True)
    parser.add_argument("--lifetime", type=float, default=300)
    args = parser.parse_args()

    server = await start_server(args.mode, Recorder(args.dir))
    port = server.sockets[0].getsockname()[1]
    print("PORT %d" % port, flush=True)

    stop = asyncio.Event()
    loop = asyncio.get_running_loop()
    threading.Thread(target=watch_stdin, args=(loop, stop), daemon=True).start()
    try:
        await asyncio.wait_for(stop.wait(), args.lifetime)
    except asyncio.TimeoutError:
        pass
    server.close()


if __name__ == "__main__":
    asyncio.run(main())
