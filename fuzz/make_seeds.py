#!/usr/bin/env python3
"""Writes the seed corpora under fuzz/corpus/: small, valid or nearly valid
inputs that take each reader down its main paths, so that the fuzzers start
from files that already pass the first checks. Run it again after changing it;
the files it writes are committed. conversion/wrapped_ticks_bend and
conversion/wrapped_ticks_bend_delays are not written here: the conversion
fuzzer found them (songs past 2^32 ticks whose wheel moves after the wrap), and
they stay as seeds so that every smoke run meets them, with the keywords that
showed them (0x3E: sustain, delay, smartchan, pan and bend; 0x00 after it: none
of clock, reuse, loop and the envelope). conversion/bounded_xm_envelope_tempo
and bounded_xm_envelope_sample, also found by it, are the demo as XM with an
envelope line: the tempo changes and the notes past the module's bound once
timed its envelopes and chose its instruments' envelope samples otherwise when
stored whole; conversion/bounded_vibrato_wheel, a song whose only modulation
wheel moves past the module's bound, once turned the vibrato's contests on
only when stored whole."""
import os
import struct

HERE = os.path.dirname(os.path.abspath(__file__))


def write(target, name, data):
    directory = os.path.join(HERE, "corpus", target)
    os.makedirs(directory, exist_ok=True)
    with open(os.path.join(directory, name), "wb") as f:
        f.write(data)


# --- MIDI ---------------------------------------------------------------------

def varlen(value):
    out = [value & 0x7F]
    value >>= 7
    while value:
        out.append(0x80 | (value & 0x7F))
        value >>= 7
    return bytes(reversed(out))


def track(events):
    """events: list of (delta, bytes)."""
    body = b"".join(varlen(d) + e for d, e in events)
    return b"MTrk" + struct.pack(">I", len(body)) + body


def midi(fmt, division, tracks):
    return b"MThd" + struct.pack(">IHHH", 6, fmt, len(tracks), division) + b"".join(tracks)


EOT = b"\xff\x2f\x00"


def tempo(us):
    return b"\xff\x51\x03" + us.to_bytes(3, "big")


melody = track([
    (0, tempo(500000)), (0, b"\xc0\x00"), (0, b"\x90\x3c\x64"), (24, b"\x80\x3c\x40"),
    (0, b"\x90\x3e\x50"), (24, b"\x3e\x00"),                    # running status, velocity 0 ends
    (0, b"\xb0\x07\x64"), (0, b"\xe0\x00\x40"), (0, b"\xa0\x3c\x10"), (0, b"\xd0\x20"),
    (12, b"\x90\x40\x7f"), (0, b"\x43\x7f"), (96, b"\x80\x40\x00"), (0, b"\x43\x00"),
    (0, tempo(600000)), (48, EOT)])
drums = track([
    (0, b"\xff\x03\x05drums"), (0, b"\x99\x24\x64"), (0, b"\x26\x64"), (12, b"\x89\x24\x00"),
    (0, b"\xf0\x05\x7e\x7f\x09\x01\xf7"), (12, b"\x26\x00"), (0, EOT)])
bass = track([(1000, b"\xc1\x21"), (0, b"\x91\x24\x60"), (200, b"\x81\x24\x00"), (0, EOT)])

midi_seeds = {
    "format0": midi(0, 96, [melody]),
    "format1": midi(1, 96, [melody, drums, bass]),
    "division480": midi(1, 480, [drums, bass]),
    "copyright_first": midi(0, 96, [track([(0, b"\xff\x02\x03(c)"), (0, b"\x90\x3c\x64"),
                                           (10, b"\x80\x3c\x00"), (0, EOT)])]),
    "no_status_first": midi(0, 96, [track([(0, b"\x3c\x40"), (24, b"\x3c\x00"), (0, EOT)])]),
    "only_end_of_track": midi(1, 96, [track([(0, EOT)]), track([(0, EOT)])]),
    "long_sysex": midi(0, 96, [track([(0, b"\x90\x3c\x64"), (0, b"\xf0" + varlen(2000) + bytes(2000)),
                                      (24, b"\x3c\x00"), (0, EOT)])]),
    "no_end_of_track": midi(0, 96, [track([(0, b"\x90\x3c\x64"), (24, b"\x80\x3c\x00")])]),
}
# The MIDI reader's first byte picks the run settings; 0 means the defaults.
# The conversion's first picks the configuration (0: 4-channel MOD), its second
# the keywords (bit 0 title, 1 sustain, 2 delay, 3 smartchan, 4 pan, 5 bend,
# 6 expression, 7 XM; 0: none), its third those of the module's time and
# layout (bit 0 clock, 1 reuse, 2 loop, 3 an envelope line; 0: none).
for name, data in midi_seeds.items():
    write("midi_reader", name, b"\x00" + data)
    write("conversion", name, b"\x00\x00\x00" + data)
write("conversion", "format1_mtm_8ch", b"\x06\x00\x00" + midi_seeds["format1"])
write("conversion", "format1_mtm_8ch_expression", b"\x06\x4f\x00" + midi_seeds["format1"])

# --- configuration -------------------------------------------------------------

configs = {
    "full": "# a kit\r\nspath kit/\ndef piano\n0 piano grand\n1 \"\n2 \"\n"
            "24 guitar\n33 bass\nd35 kick C1\nd36 kick\nd38 snare D#2\nd42 hat\n"
            "sample piano C2 100 200\nsample grand A#3\nsample guitar E2 10\n"
            "sample bass C1\nsample kick C2\nsample snare C2\nsample hat F#5\n"
            "modfmt 2\nmaxchan 8\ndrumch 10\nrgmode 2\nfract 8t\nextend\nnocopy\n\x1a after ctrl-z\n",
    "minimal": "def a\nsample a C2\n",
    "errors": "def a\nsample a C2\n  # not a comment\n",
    "mod_channels": "def a b\n128 c\nsample a C2\nsample c G9\nmaxchan 32\nmodfmt 1\nfract 32\n",
    # Names without a sample line, one a slip away from one with it, and a
    # misspelt keyword at the end.
    "typos": "def piano_lo\n0 piano_l strings\n1 \"\nd35 kik\nd36 kik\nsample piano_lo C2\nsample kick C2\n"
             "maxchans 8\n",
}
for name, text in configs.items():
    write("config_reader", name, text.encode("latin-1"))

# --- sample files --------------------------------------------------------------

def voc(blocks, offset=26):
    head = b"Creative Voice File\x1a" + struct.pack("<HHH", offset, 0x010A, 0x1129)
    return head + bytes(offset - 26) + b"".join(blocks) + b"\x00"


def voc_block(kind, body):
    return bytes([kind]) + len(body).to_bytes(3, "little") + body


def wave(chunks):
    body = b"".join(chunks)
    return b"RIFF" + struct.pack("<I", len(body) + 4) + b"WAVE" + body


def chunk(cid, body):
    return cid + struct.pack("<I", len(body)) + body + (b"\x00" if len(body) % 2 else b"")


def fmt(channels, rate, align, bits):
    return chunk(b"fmt ", struct.pack("<HHIIHH", 1, channels, rate, rate * align, align, bits))


ramp = bytes(range(64))
sample_seeds = {
    "voc_sound": voc([voc_block(1, b"\x83\x00" + ramp)]),
    "voc_text_then_sound": voc([voc_block(5, b"hello\x00"), voc_block(1, b"\xa6\x00" + ramp)], 30),
    "wave_8bit_mono": wave([fmt(1, 22050, 1, 8), chunk(b"data", ramp)]),
    "wave_16bit_stereo": wave([fmt(2, 44100, 4, 16), chunk(b"LIST", b"abc"), chunk(b"data", ramp)]),
    "wave_24bit_96k": wave([fmt(1, 96000, 3, 24), chunk(b"data", ramp[:60])]),
    "raw": ramp[:7],
}
for name, data in sample_seeds.items():
    write("sample_files", name, data)

# --- the bundled example and kit -------------------------------------------------

EXAMPLES = os.path.join(HERE, "..", "examples")


def example(path):
    with open(os.path.join(EXAMPLES, path), "rb") as f:
        return f.read()


write("midi_reader", "example_demo", b"\x00" + example("demo.mid"))
write("conversion", "example_demo", b"\x00\x00\x00" + example("demo.mid"))
write("conversion", "example_demo_keywords", b"\x00\x3f\x00" + example("demo.mid"))
write("conversion", "example_demo_xm", b"\x00\xbe\x00" + example("demo.mid"))
write("conversion", "example_demo_layout", b"\x02\x3c\x0f" + example("demo.mid"))
write("conversion", "example_demo_xm_layout", b"\x00\xbc\x0f" + example("demo.mid"))
write("config_reader", "example_kit", example("kit/kervo.cfg"))
write("config_reader", "example_kit_mtm", example("kit/kervo-mtm.cfg"))
for name in ("rim.wav", "shaker.raw", "hat_closed.voc"):
    write("sample_files", "example_" + name.replace(".", "_"), example("kit/" + name))

# --- SoundFont banks -----------------------------------------------------------

def sf2_bank(frames, rate, root, loop, key_split):
    """A bank with one sample, one instrument of two zones split at key_split
    (the first looped), a melodic preset and a drum preset."""
    smpl = b"".join(struct.pack("<h", f) for f in frames) + b"\x00\x00" * 46

    def name(text):
        return text.encode("latin-1").ljust(20, b"\x00")[:20]

    igen = (struct.pack("<HBB", 43, 0, key_split - 1) + struct.pack("<HH", 54, 1) + struct.pack("<HH", 53, 0)
            + struct.pack("<HBB", 43, key_split, 127) + struct.pack("<Hh", 51, -12) + struct.pack("<HH", 53, 0)
            + b"\x00" * 4)
    ibag = struct.pack("<HHHHHH", 0, 0, 3, 0, 6, 0)
    inst = name("Split") + struct.pack("<H", 0) + name("EOI") + struct.pack("<H", 2)
    pgen = struct.pack("<HH", 41, 0) + struct.pack("<HH", 41, 0) + b"\x00" * 4
    pbag = struct.pack("<HHHHHH", 0, 0, 1, 0, 2, 0)
    phdr = (name("Lead") + struct.pack("<HHHIII", 0, 0, 0, 0, 0, 0)
            + name("Drums") + struct.pack("<HHHIII", 0, 128, 1, 0, 0, 0)
            + name("EOP") + struct.pack("<HHHIII", 0, 0, 2, 0, 0, 0))
    end = len(frames)
    shdr = (name("Sine") + struct.pack("<IIIIIBbHH", 0, end, loop[0], loop[1], rate, root, -3, 0, 1)
            + name("EOS") + b"\x00" * 26)
    pdta = b"".join(chunk(cid, body) for cid, body in [
        (b"phdr", phdr), (b"pbag", pbag), (b"pmod", b"\x00" * 10), (b"pgen", pgen), (b"inst", inst),
        (b"ibag", ibag), (b"imod", b"\x00" * 10), (b"igen", igen), (b"shdr", shdr)])
    info = chunk(b"ifil", struct.pack("<HH", 2, 1)) + chunk(b"INAM", b"Seed bank\x00")
    body = (b"sfbk" + chunk(b"LIST", b"INFO" + info) + chunk(b"LIST", b"sdta" + chunk(b"smpl", smpl))
            + chunk(b"LIST", b"pdta" + pdta))
    return b"RIFF" + struct.pack("<I", len(body)) + body


def sine(count, period):
    import math
    return [int(20000 * math.sin(2 * math.pi * i / period)) for i in range(count)]


soundfont_seeds = {
    "looped_split": sf2_bank(sine(400, 25.0), 22050, 69, (100, 300), 60),
    "short_high": sf2_bank(sine(64, 8.0), 44100, 96, (0, 0), 30),
}
for name, data in soundfont_seeds.items():
    write("soundfont_reader", name, data)
