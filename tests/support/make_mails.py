#!/usr/bin/python3
"""Writes mails made by Python's own e-mail package, as other mail programs
make them, for the receiving tests: for each kind OUTDIR/KIND.eml and
OUTDIR/KIND.expect, whose lines are "NAME<TAB>HEX-OF-BYTES" for every file the
mail carries (NAME in UTF-8).

Usage: make_mails.py OUTDIR SENDER
"""
import os
import sys
from email import policy
from email.header import Header
from email.message import EmailMessage
from email.mime.application import MIMEApplication
from email.mime.multipart import MIMEMultipart
from email.mime.text import MIMEText

out, sender = sys.argv[1], sys.argv[2]


def data(size, seed):
    return bytes((i * 7 + seed * 13 + (i >> 8)) % 256 for i in range(size))


def write(kind, message, files):
    with open(os.path.join(out, kind + ".eml"), "wb") as mail:
        mail.write(message.as_bytes())
    with open(os.path.join(out, kind + ".expect"), "w", encoding="utf-8") as expect:
        for name, content in files:
            expect.write("%s\t%s\n" % (name, content.hex()))


def new_message(subject):
    message = EmailMessage(policy=policy.SMTP)
    message["From"] = "Node Hundred <%s>" % sender
    message["To"] = "point@example.org"
    message["Subject"] = subject
    message.set_content("Files for you.\n")
    return message


# A long name with blanks and non-ASCII letters: the modern policy writes it
# as an RFC 2231 parameter (filename*=utf-8''...), folded into several parts.
files = [("Übertragung vom März – Nodelist Segment für Zone 2 (sehr lang).zip", data(3000, 1))]
message = new_message("RFC 2231")
message.add_attachment(files[0][1], maintype="application", subtype="zip", filename=files[0][0])
write("rfc2231", message, files)

# Quoted-printable: a text file with long lines, "=" signs and 8-bit bytes.
text = ("Tosser log =3D fine; Größe " + "x" * 150 + "\n= trailing blank \nlast line").encode("utf-8")
files = [("notes.txt", text)]
message = new_message("Quoted-printable")
message.add_attachment(text, maintype="text", subtype="plain", cte="quoted-printable", filename="notes.txt")
write("quoted_printable", message, files)

# Nested multiparts: alternative text and HTML, then a mixed part holding a
# packet and, one level deeper, a bundle.
outer = MIMEMultipart("mixed")
outer["From"] = sender
outer["Subject"] = "Nested"
alternative = MIMEMultipart("alternative")
alternative.attach(MIMEText("plain text", "plain"))
alternative.attach(MIMEText("<p>html text</p>", "html"))
outer.attach(alternative)
inner = MIMEMultipart("mixed")
packet = MIMEApplication(data(777, 2), Name="00EC0064.PKT")
packet.add_header("Content-Disposition", "attachment", filename="00EC0064.PKT")
inner.attach(packet)
deeper = MIMEMultipart("mixed")
deeper.attach(MIMEApplication(data(4096, 3), Name="0000FFFE.MO0"))
inner.attach(deeper)
outer.attach(inner)
write("nested", outer, [("00EC0064.PKT", data(777, 2)), ("0000FFFE.MO0", data(4096, 3))])

# Several attachments of the sizes where base64 padding changes, one empty.
message = new_message("Several")
files = []
for number, size in enumerate([0, 1, 2, 3, 57, 58, 100000]):
    name = "FILE%d.BIN" % number
    files.append((name, data(size, number)))
    message.add_attachment(files[-1][1], maintype="application", subtype="octet-stream", filename=name)
write("several", message, files)

# A non-ASCII name as an RFC 2047 encoded word in the Content-Type name, as
# older programs write it.
name = "Grüße aus Zürich.pkt"
part = MIMEApplication(data(500, 4))
part.set_param("name", Header(name, "utf-8").encode())
outer = MIMEMultipart("mixed")
outer["From"] = sender
outer.attach(MIMEText("hello", "plain"))
outer.attach(part)
write("rfc2047_name", outer, [(name, data(500, 4))])

# Not multipart at all: the whole body is the attachment.
single = MIMEApplication(data(1234, 5))
single.add_header("Content-Disposition", "attachment", filename="SINGLE.TIC")
single["From"] = sender
write("single_part", single, [("SINGLE.TIC", data(1234, 5))])
