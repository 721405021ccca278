#!/usr/bin/python3
"""Takes an e-mail apart with Python's own e-mail package, independently of
Braxolin's code: writes OUTDIR/headers.txt (Subject, From, To, the kinds of
parsing defects found) and, for every leaf part, OUTDIR/partN.bin with its decoded
content and a line "partN TYPE NAME" in OUTDIR/parts.txt.

Usage: mime_parts.py MESSAGE OUTDIR
"""
import email
import os
import sys
from email import policy

message = email.message_from_bytes(open(sys.argv[1], "rb").read(), policy=policy.compat32)
out = sys.argv[2]
defects = [type(d).__name__ for d in message.defects]
with open(os.path.join(out, "parts.txt"), "w") as parts:
    number = 0
    for part in message.walk():
        if part is not message:
            defects += [type(d).__name__ for d in part.defects]
        if part.is_multipart():
            continue
        number += 1
        payload = part.get_payload(decode=True) or b""
        with open(os.path.join(out, "part%d.bin" % number), "wb") as data:
            data.write(payload)
        parts.write("part%d %s %s\n" % (number, part.get_content_type(), part.get_param("name") or "-"))
with open(os.path.join(out, "headers.txt"), "w") as headers:
    for name in ("Subject", "From", "To"):
        headers.write("%s: %s\n" % (name, message.get(name, "-")))
    headers.write("multipart: %s\n" % message.is_multipart())
    headers.write("defects: %s\n" % (" ".join(sorted(set(defects))) or "none"))
