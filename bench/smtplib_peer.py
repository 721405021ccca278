#!/usr/bin/python3
"""The peer of the dialogue benchmark: Python's smtplib sending one MIME
message per file (the file attached, base64) over one connection.

    smtplib_peer.py HOST PORT FROM TO FILE...
"""

import os
import smtplib
import sys
from email import policy
from email.message import EmailMessage


def message(sender, recipient, path):
    mail = EmailMessage(policy=policy.SMTP)  # CR LF line ends, as SMTP wants
    name = os.path.basename(path)
    mail["Subject"] = name
    mail["From"] = sender
    mail["To"] = recipient
    mail.set_content("File " + name)
    with open(path, "rb") as data:
        mail.add_attachment(data.read(), maintype="application", subtype="octet-stream", filename=name)
    return mail.as_bytes()


def main():
    host, port, sender, recipient = sys.argv[1:5]
    with smtplib.SMTP(host, int(port), local_hostname="bench.example.org", timeout=60) as smtp:
        smtp.ehlo()
        for path in sys.argv[5:]:
            smtp.sendmail(sender, [recipient], message(sender, recipient, path))


if __name__ == "__main__":
    main()
