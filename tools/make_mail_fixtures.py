#!/usr/bin/env python3
"""Writes saved mail messages (".mim" files) and what each expands to.

    make_mail_fixtures.py FOLDER

For each case NAME it writes FOLDER/NAME.mim and the folder FOLDER/NAME/
holding exactly the files the expansion should give, byte for byte. The
well-formed messages are made by Python's email package; the broken ones
are cut or edited by hand from them. The options a case needs and the
messages it should give are the test's business.
"""
import base64
import email.charset
import email.policy
import os
import struct
import sys
from email.mime.application import MIMEApplication
from email.mime.base import MIMEBase
from email.mime.multipart import MIMEMultipart
from email.mime.text import MIMEText

# The tests run this script from the source tree: leave no byte-code there.
sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import make_macenc_fixtures as macenc  # noqa: E402
import sit_encoder  # noqa: E402

CRLF = email.policy.SMTP          # lines end in CR LF, as mail on the wire
LF = email.policy.default


def write(path, data):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(data)


def case(folder, name, message, expected):
    write(os.path.join(folder, name + ".mim"), message)
    os.makedirs(os.path.join(folder, name), exist_ok=True)
    for file_name, data in expected.items():
        write(os.path.join(folder, name, file_name), data)


def pdf_bytes():
    body = macenc.sample_data(5000, 21)
    return b"%PDF-1.4\n%\xe2\xe3\xcf\xd3\n" + body + b"\n%%EOF\n"


NOTES = ("Notes for the meeting\n"
         "Price: 100 \u20ac = about 100 = sign and a very long line that goes on and on "
         "well past the seventy-six characters a quoted-printable line may hold\n"
         "Trailing space here   \n"
         "caf\u00e9 na\u00efve\n")


def archive(folder="archive Folder"):
    """A small StuffIt archive and the files it holds: two items, so they
    come out in a folder named after the archive."""
    spec = {"entries": [
        {"name": "Read Me", "type": "TEXT", "creator": "ttxt",
         "data": {"text": "Hello from the archive.\n"}, "data_method": "stored"},
        {"name": "Data File", "type": "BINA", "creator": "test",
         "data": {"random": 3000, "seed": 5}, "data_method": "set1"},
    ]}
    manifest = []
    sit = sit_encoder.build_archive(spec, manifest)
    files = {
        folder + "/Read Me.txt": b"Hello from the archive.\n",
        folder + "/Data File": sit_encoder.content({"random": 3000, "seed": 5})[0],
    }
    return sit, files


def applefile(double, real_name, ftype, creator, flags, rsrc, data=b""):
    """An AppleDouble header file, or an AppleSingle file with the data."""
    finder = ftype + creator + struct.pack(">H", flags) + b"\0" * 22
    entries = [(3, real_name), (9, finder), (2, rsrc)]
    if not double:
        entries.append((1, data))
    offset = 26 + 12 * len(entries)
    table, body = b"", b""
    for entry_id, payload in entries:
        table += struct.pack(">III", entry_id, offset + len(body), len(payload))
        body += payload
    magic = 0x00051607 if double else 0x00051600
    return struct.pack(">II", magic, 0x00020000) + b"\0" * 16 + struct.pack(">H", len(entries)) + \
        table + body


RSRC = b"resource fork bytes " * 30
PICTURE = macenc.sample_data(2000, 8)


def full_message():
    msg = MIMEMultipart("mixed")
    msg["From"] = "sender@example.org"
    msg["To"] = "someone@example.org"
    msg["Subject"] = "Files"
    msg.attach(MIMEText("Here are the files.\n", "plain", "us-ascii"))

    pdf = MIMEApplication(pdf_bytes(), "pdf")
    pdf.add_header("Content-Disposition", "attachment", filename="report.pdf")
    msg.attach(pdf)

    cs = email.charset.Charset("utf-8")
    cs.body_encoding = email.charset.QP
    notes = MIMEText(NOTES, "plain", cs)
    notes.add_header("Content-Disposition", "attachment", filename="notes.txt")
    msg.attach(notes)

    sit, _ = archive()
    hqx = MIMEBase("application", "mac-binhex40")
    hqx.set_payload(macenc.binhex_file(b"archive.sit", b"SIT!", b"SIT!", 0, sit, b"",
                                       eol=b"\n").decode("ascii"))
    hqx.add_header("Content-Disposition", "attachment", filename="archive.sit.hqx")
    msg.attach(hqx)

    pair = MIMEMultipart("appledouble")
    header = MIMEApplication(applefile(True, b"Picture", b"PICT", b"ttxt", 0x0100, RSRC),
                             "applefile")
    pair.attach(header)
    data = MIMEApplication(PICTURE, "octet-stream")
    data.add_header("Content-Disposition", "attachment", filename="Picture")
    pair.attach(data)
    msg.attach(pair)
    return msg.as_bytes(policy=CRLF)


def expected_full(mac_binary):
    _, files = archive()
    out = {"report.pdf": pdf_bytes(), "notes.txt": NOTES.replace("\n", "\r\n").encode("utf-8")}
    out.update(files)
    if mac_binary:
        out["Picture.macbin"] = macenc.macbinary_file(b"Picture", b"PICT", b"ttxt", 0x0100,
                                                     PICTURE, RSRC)
    else:
        out["Picture.pct"] = PICTURE  # the extension of its type, PICT
    return out


def text_only():
    cs = email.charset.Charset("utf-8")
    cs.body_encoding = email.charset.QP
    text = "Gr\u00fc\u00dfe,\nthis message is only text.\n"
    msg = MIMEText(text, "plain", cs)
    msg["Subject"] = "Only text"
    return msg.as_bytes(policy=LF), {"message.txt": text.encode("utf-8")}


def mac_files():
    """An AppleSingle file and a BinHex file, both Macintosh text with CR
    line ends, which come out with LF as their own formats' files do."""
    msg = MIMEMultipart("mixed")
    msg["Subject"] = "Macintosh files"
    single = MIMEApplication(applefile(False, b"Single File", b"TEXT", b"ttxt", 0, RSRC,
                                       b"data fork\rof the single file\r"), "applefile")
    msg.attach(single)
    hqx = MIMEBase("application", "mac-binhex40")
    hqx.set_payload(macenc.binhex_file(b"Mac Notes", b"TEXT", b"ttxt", 0, b"one\rtwo\r",
                                       b"rsrc", eol=b"\n").decode("ascii"))
    msg.attach(hqx)
    return msg.as_bytes(policy=CRLF), {"Single File.txt": b"data fork\nof the single file\n",
                                       "Mac Notes.txt": b"one\ntwo\n"}


def names():
    """Names that try to leave the folder, hold control characters, or are
    encoded words and RFC 2231 values in UTF-8 and ISO-8859-1."""
    b = "NAMES"
    parts = []
    expected = {}

    def part(disposition, data, result):
        parts.append(("--%s\r\nContent-Type: application/octet-stream\r\n"
                      "Content-Transfer-Encoding: base64\r\n"
                      "Content-Disposition: %s\r\n\r\n" % (b, disposition)).encode("latin-1") +
                     base64.encodebytes(data).replace(b"\n", b"\r\n"))
        expected[result] = data

    part('attachment; filename="../../escape.txt"', b"one", "escape.txt")
    part('attachment; filename="/etc/passwd"', b"two", "passwd")
    part('attachment; filename="sub/dir\\\\file.txt"', b"three", "file.txt")
    part('attachment; filename="bad\x01name\x7f.txt"', b"four", "bad_name_.txt")
    part('attachment; filename="=?utf-8?b?%s?="' % base64.b64encode(
        "Gr\u00fc\u00dfe.txt".encode()).decode(), b"five", "Gr\u00fc\u00dfe.txt")
    part('attachment; filename="=?iso-8859-1?q?caf=E9_cr=E8me.txt?="', b"six",
         "caf\u00e9 cr\u00e8me.txt")
    part("attachment; filename*=UTF-8''%E2%82%AC%20rate.txt", b"seven", "\u20ac rate.txt")
    part("attachment; filename*0*=iso-8859-1''d%E9j%E0; filename*1=\" vu\"; "
         "filename*2=.txt", b"eight", "d\u00e9j\u00e0 vu.txt")
    part('attachment; filename="=?utf-8?q?a?= =?utf-8?q?b?=.bin"', b"nine", "ab.bin")
    part('attachment; filename=".."', b"ten", "part-10")
    # A part without a name: its number and an extension from its type.
    parts.append(("--%s\r\nContent-Type: image/png\r\nContent-Transfer-Encoding: base64\r\n\r\n"
                  % b).encode() + base64.encodebytes(b"\x89PNG eleven").replace(b"\n", b"\r\n"))
    expected["part-11.png"] = b"\x89PNG eleven"
    head = ("MIME-Version: 1.0\r\nSubject: names\r\n"
            "Content-Type: multipart/mixed; boundary=\"%s\"\r\n\r\npreamble\r\n" % b).encode()
    return head + b"".join(parts) + ("--%s--\r\nepilogue\r\n" % b).encode(), expected


def broken(folder):
    """Hand-made damage; the parts before the damage still come out."""
    good = b"first attachment\n"
    lead = (b"MIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=B\r\n\r\n"
            b"--B\r\nContent-Type: application/octet-stream; name=good.bin\r\n"
            b"Content-Transfer-Encoding: base64\r\n\r\n" +
            base64.encodebytes(good) + b"--B\r\n")
    long_data = macenc.sample_data(3000, 9)
    encoded = base64.encodebytes(long_data)
    bad = b"Content-Type: application/pdf; name=cut.pdf\r\nContent-Transfer-Encoding: base64\r\n\r\n"
    # The base64 part cut short in the middle of a line, with the file.
    case(folder, "cut-base64", lead + bad + encoded[:len(encoded) // 2 + 3], {"good.bin": good})
    # A whole base64 part whose boundary never comes.
    case(folder, "no-boundary", lead + bad + encoded, {"good.bin": good})
    # A base64 part that stops inside a group, closed by its boundary.
    case(folder, "short-group", lead + bad + b"QUJDREVGR\r\n--B--\r\n", {"good.bin": good})
    # A multipart whose boundary is nowhere.
    case(folder, "no-first-boundary",
         b"MIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=XYZ\r\n\r\n"
         b"--ABC\r\nContent-Type: text/plain\r\n\r\nlost\r\n", {})
    # The file ends inside the header block.
    case(folder, "cut-header",
         b"MIME-Version: 1.0\r\nSubject: cut\r\nContent-Type: multipart/mixed;\r\n boundary=B\r\n",
         {})
    # A multipart without a boundary parameter.
    case(folder, "no-boundary-param",
         b"MIME-Version: 1.0\r\nContent-Type: multipart/mixed\r\n\r\n--\r\nx\r\n", {})
    # Nesting deeper than the reader follows: the outer parts still come out.
    nested = b"--L0\r\nContent-Type: text/plain; name=outer.txt\r\n\r\nouter\r\n"
    inner = b""
    for level in range(1, 12):
        inner += ("--L%d\r\nContent-Type: multipart/mixed; boundary=L%d\r\n\r\n"
                  % (level - 1, level)).encode()
    inner += b"--L11\r\nContent-Type: text/plain; name=deep.txt\r\n\r\ndeep\r\n--L11--\r\n"
    case(folder, "too-deep",
         b"MIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=L0\r\n\r\n" + nested +
         inner, {"outer.txt": b"outer"})
    # A BinHex part whose stream stops early.
    sit, _ = archive()
    hqx = macenc.binhex_file(b"archive.sit", b"SIT!", b"SIT!", 0, sit, b"", eol=b"\r\n")
    case(folder, "cut-binhex",
         lead + b"Content-Type: application/mac-binhex40; name=a.hqx\r\n\r\n" +
         hqx[:len(hqx) // 2] + b"\r\n--B--\r\n", {"good.bin": good})


def main(argv):
    if len(argv) != 2:
        print(__doc__, file=sys.stderr)
        return 2
    folder = argv[1]
    full = full_message()
    case(folder, "full", full, expected_full(False))
    case(folder, "full-macbinary", full, expected_full(True))
    # The message read in a single line-end convention of its own.
    case(folder, "full-lf", full.replace(b"\r\n", b"\n"),
         {k: (v.replace(b"\r\n", b"\n") if k == "notes.txt" else v)
          for k, v in expected_full(False).items()})
    message, expected = text_only()
    case(folder, "text-only", message, expected)
    message, expected = mac_files()
    case(folder, "mac-files", message, expected)
    message, expected = names()
    case(folder, "names", message, expected)
    # The same attachments as bare base64 stay one stream, "mime.out".
    case(folder, "bare-pdf", base64.encodebytes(pdf_bytes()), {"mime.out": pdf_bytes()})
    sit, files = archive("mime Folder")
    case(folder, "bare-archive", base64.encodebytes(sit), files)
    broken(folder)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
