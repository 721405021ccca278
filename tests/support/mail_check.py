#!/usr/bin/python3
"""Reads e-mails as a standards-minded receiver would, with Python's e-mail
package under its strict policy, independently of Braxolin's code.

Usage: mail_check.py MESSAGE OUTDIR

Writes OUTDIR/defects.txt (one line per defect found in the structure or in
any header; empty when there is none), OUTDIR/headers.txt (tab-separated:
"Subject value", "Date value", "Message-ID value", and "From name address"
or "To name address" per mailbox, all decoded), OUTDIR/parts.txt (one line
"type charset filename" per leaf part, "-" for what it lacks) and
OUTDIR/partN.bin (the decoded content: text parts as UTF-8 with LF line
ends, other parts as bytes).
"""
import email
import os
import sys
from email import policy


def main():
    data = open(sys.argv[1], "rb").read()
    out = sys.argv[2]
    defects = []
    # Structure defects raise under the strict policy; header defects are
    # collected on each header.
    try:
        message = email.message_from_bytes(data, policy=policy.strict)
    except Exception as error:  # any failure is a finding
        write(out, "defects.txt", "parse: %r\n" % (error,))
        return
    headers = []
    parts = []
    number = 0
    for part in message.walk():
        defects.extend(type(d).__name__ for d in part.defects)
        for name, value in part.items():
            defects.extend("%s: %s" % (name, type(d).__name__) for d in getattr(value, "defects", ()))
        if part.is_multipart():
            continue
        number += 1
        if part.get_content_maintype() == "text":
            content = part.get_content().replace("\r\n", "\n").encode("utf-8")
        else:
            content = part.get_payload(decode=True) or b""
        write(out, "part%d.bin" % number, content)
        parts.append("%s\t%s\t%s" % (part.get_content_type(), part.get_content_charset() or "-",
                                     part.get_filename() or "-"))
    for name in ("Subject", "Date", "Message-ID"):
        value = message[name]
        headers.append("%s\t%s" % (name, "-" if value is None else str(value)))
    for name in ("From", "To"):
        value = message[name]
        for address in (value.addresses if value is not None else ()):
            headers.append("%s\t%s\t%s" % (name, address.display_name, address.addr_spec))
    # Raw 8-bit bytes in the header section are a defect of their own.
    head = data.split(b"\r\n\r\n", 1)[0]
    if any(byte > 127 for byte in head):
        defects.append("8-bit bytes in the header")
    if any(len(line) > 998 for line in data.split(b"\r\n")):
        defects.append("line longer than 998 characters")
    write(out, "defects.txt", "".join(d + "\n" for d in defects))
    write(out, "headers.txt", "".join(h + "\n" for h in headers))
    write(out, "parts.txt", "".join(p + "\n" for p in parts))


def write(directory, name, content):
    mode = "wb" if isinstance(content, bytes) else "w"
    with open(os.path.join(directory, name), mode, **({} if mode == "wb" else {"encoding": "utf-8"})) as f:
        f.write(content)


main()
