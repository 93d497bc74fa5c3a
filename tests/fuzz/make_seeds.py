#!/usr/bin/env python3
"""Writes the seed corpora in corpus/<target>/ (run from anywhere; the files are kept in
the repository, so this is only needed to change them)."""
import os
import struct

HERE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "corpus")
MAGIC = struct.pack("<I", 0x87654321)


def msg(code, body=b""):
    return MAGIC + struct.pack("<iI", 12 + len(body), code) + body


def write(target, name, data):
    os.makedirs(os.path.join(HERE, target), exist_ok=True)
    with open(os.path.join(HERE, target, name), "wb") as f:
        f.write(data)


# command_fuzzer: send results, fill, four read sizes, then the console's bytes.
def cmd(data, results=0xAA, fill=0x00, sizes=(255, 255, 255, 255)):
    return bytes([results, fill, *sizes]) + data


start, echo = msg(0x10000701), msg(0x10000709)
write("command_fuzzer", "start", cmd(start + b"\0"))
write("command_fuzzer", "start_echo_split", cmd(start + echo + b"\0", sizes=(4, 9, 1, 20)))
write("command_fuzzer", "ignored_then_echo", cmd(msg(0x10000703, b"xyz") + echo + b"\0"))
write("command_fuzzer", "start_refused", cmd(start + b"\0", results=0x00))
write("command_fuzzer", "unknown_code", cmd(msg(0x10000777) + b"\0"))
write("command_fuzzer", "short_length", cmd(MAGIC + struct.pack("<iI", 8, 0x10000701) + b"\0"))
write("command_fuzzer", "bad_magic", cmd(b"GET / HTTP/1.1\r\n\r\n"))
# A start request longer than the buffer fills it; the next read overflows it.
write("command_fuzzer", "overflow", cmd(MAGIC + struct.pack("<iI", 600013, 0x10000701) +
                                        start, fill=0xF8))

# ini_fuzzer: which key, which value, then the file image.
BOM = b"\xef\xbb\xbf"
onvif = b"[onvif]\r\nsID=4711\r\nnFrameRate=25\r\nsAsk=WHO-IS\r\n\r\n[CaptureAudio]\r\nAudio=1\r\n"
write("ini_fuzzer", "bom_crlf", bytes([0, 0]) + BOM + onvif)
write("ini_fuzzer", "lf", bytes([1, 2]) + onvif.replace(b"\r\n", b"\n"))
write("ini_fuzzer", "two_sections", bytes([0, 1]) + b"[onvif]\nsAsk=a\n[Other]\nsID=1\n[ONVIF]\nsID=2\n")
write("ini_fuzzer", "quotes_tabs", bytes([2, 4]) + b"; deployed\n[ onvif ]\n\tsAsk = \"WHO IS\" \n")
write("ini_fuzzer", "update", bytes([4, 6]) + b"[Update]\nHost=updates.example.org\nPublicKey=" +
      b"ab" * 32 + b"\nCACert=ca.pem")
write("ini_fuzzer", "empty", bytes([7, 7]))


# received_media_fuzzer: the stream a console receives.
def media(kind, payload, stamp=1_700_000_000_000_000):
    return msg(0x90000001, bytes([kind]) + struct.pack("<Iq", len(payload), stamp) + payload)


sps = b"\x00\x00\x00\x01\x67\x64\x00\x28\xac\xd9\x40\x78\x02\x27\xe5\x84"
pps = b"\x00\x00\x00\x01\x68\xeb\xe3\xcb\x22\xc0"
idr = b"\x00\x00\x01\x65\x88\x84\x00\x33\xff"
adts = b"\xff\xf1\x4c\x80\x02\x1f\xfc" + b"\x21\x00\x49\x90\x02\x19\x00\x23\x80"
adts_crc = b"\xff\xf0\x4c\x80\x02\x5f\xfc\x12\x34" + b"\x21\x00\x49\x90"
reply = bytearray(134)
reply[0:12] = msg(0x10000801)[:4] + struct.pack("<iI", 134, 0x10000801)
reply[12:14] = struct.pack("<H", 200)
reply[20] = 25
reply[21:25] = struct.pack("<HH", 1920, 1080)
reply[31:33] = struct.pack("<H", 4)
reply[33:37] = b"4711"
write("received_media_fuzzer", "session", bytes(reply) + media(10, sps + pps + idr) +
      media(8, adts) + media(9, b"\x00\x00\x00\x01\x41\x9a\x02") + msg(0x10000809))
write("received_media_fuzzer", "adts_crc", media(8, adts_crc))
write("received_media_fuzzer", "key_frame", sps + pps + idr)
write("received_media_fuzzer", "adts", adts)
write("received_media_fuzzer", "unknown_kind", media(7, b"\x00"))
write("received_media_fuzzer", "torn", bytes(reply)[:60])
