"""Deterministic inputs for the conversion corpus: MIDI files, configurations,
sample files, and the table of cases that run them.

Everything here comes from a fixed seed and integer arithmetic only, so the same
script writes the same bytes on every machine and Python version; the runner
records a hash listing of the inputs so that a changed input shows up as such
and is not mistaken for a changed conversion.
"""

import os

SEED = 20240601


class Rng:
    """A 64-bit xorshift generator: Python's own generator has changed between
    versions, this one cannot."""

    def __init__(self, seed):
        self.state = (seed * 0x9E3779B97F4A7C15 + 1) & 0xFFFFFFFFFFFFFFFF or 1

    def next(self):
        x = self.state
        x ^= (x << 13) & 0xFFFFFFFFFFFFFFFF
        x ^= x >> 7
        x ^= (x << 17) & 0xFFFFFFFFFFFFFFFF
        self.state = x
        return x

    def below(self, n):
        return self.next() % n

    def range(self, lo, hi):
        """lo..hi inclusive."""
        return lo + self.below(hi - lo + 1)

    def chance(self, percent):
        return self.below(100) < percent

    def choice(self, seq):
        return seq[self.below(len(seq))]


# ---------------------------------------------------------------- MIDI files

def varlen(n):
    out = [n & 0x7F]
    n >>= 7
    while n:
        out.append(0x80 | (n & 0x7F))
        n >>= 7
    return bytes(reversed(out))


def be16(n):
    return bytes([(n >> 8) & 0xFF, n & 0xFF])


def be32(n):
    return bytes([(n >> 24) & 0xFF, (n >> 16) & 0xFF, (n >> 8) & 0xFF, n & 0xFF])


class Track:
    """Events at absolute ticks; kept in insertion order within one tick."""

    def __init__(self, running_status=False):
        self.events = []
        self.running_status = running_status
        self.end = None

    def add(self, tick, data):
        self.events.append((tick, len(self.events), bytes(data)))

    def on(self, tick, ch, note, vel):
        self.add(tick, [0x90 | ch, note & 0x7F, vel & 0x7F])

    def off(self, tick, ch, note, vel=0x40, style=0):
        if style == 0:
            self.add(tick, [0x80 | ch, note & 0x7F, vel & 0x7F])
        else:
            self.add(tick, [0x90 | ch, note & 0x7F, 0])

    def program(self, tick, ch, prog):
        self.add(tick, [0xC0 | ch, prog & 0x7F])

    def control(self, tick, ch, ctl, val):
        self.add(tick, [0xB0 | ch, ctl & 0x7F, val & 0x7F])

    def bend(self, tick, ch, value):
        self.add(tick, [0xE0 | ch, value & 0x7F, (value >> 7) & 0x7F])

    def meta(self, tick, kind, body):
        self.add(tick, bytes([0xFF, kind]) + varlen(len(body)) + bytes(body))

    def tempo(self, tick, usec):
        self.meta(tick, 0x51, [(usec >> 16) & 0xFF, (usec >> 8) & 0xFF, usec & 0xFF])

    def sysex(self, tick, body, escape=False):
        head = 0xF7 if escape else 0xF0
        self.add(tick, bytes([head]) + varlen(len(body)) + bytes(body))

    def data(self, with_end=True):
        out = bytearray()
        now = 0
        status = None
        for tick, _, ev in sorted(self.events, key=lambda e: (e[0], e[1])):
            out += varlen(tick - now)
            now = tick
            if ev[0] < 0xF0:
                if self.running_status and ev[0] == status:
                    ev = ev[1:]
                else:
                    status = ev[0]
            out += ev
        if with_end:
            end = self.end if self.end is not None else now
            out += varlen(max(0, end - now)) + b"\xFF\x2F\x00"
        return bytes(out)


def merged_track(tracks, merged):
    """The events of `tracks`, track after track, added to `merged`, the one
    track of a format 0 file (a Track keeps one tick's events in the order
    they were added)."""
    for src in tracks:
        for tick, _, ev in src.events:
            merged.add(tick, ev)
    return merged


def gs_drum_song(rng):
    """A groove on the drum keys that later General MIDI kits added (27 to 34
    and 82 to 87) over a plain beat and a bass line, for the bundled kit only
    (not crossed with the other configurations), from a generator of its own
    after everything else, so that every earlier input keeps its bytes."""
    extra = list(range(27, 35)) + list(range(82, 88))
    track = Track(running_status=True)
    track.tempo(0, 500000)
    track.program(0, 0, 33)
    for bar in range(8):
        start = bar * 4 * 96
        for beat in range(4):
            at = start + beat * 96
            track.on(at, 9, 36 if beat % 2 == 0 else 38, 100)
            track.off(at + 24, 9, 36 if beat % 2 == 0 else 38)
            track.on(at, 0, 40 + 5 * (bar % 2), 90)
            track.off(at + 80, 0, 40 + 5 * (bar % 2))
        for step in range(8):
            if rng.chance(60):
                key = extra[rng.below(len(extra))]
                at = start + step * 48 + rng.below(6)
                track.on(at, 9, key, rng.range(60, 127))
                track.off(at + 12, 9, key)
    # Every key at least once at the end, in order.
    for i, key in enumerate(extra):
        track.on(8 * 4 * 96 + i * 48, 9, key, 100)
        track.off(8 * 4 * 96 + i * 48 + 12, 9, key)
    return smf(0, 96, [track])


def smf(fmt, division, tracks, declared=None, with_end=True):
    count = len(tracks) if declared is None else declared
    out = bytearray(b"MThd" + be32(6) + be16(fmt) + be16(count) + be16(division))
    for t in tracks:
        body = t if isinstance(t, (bytes, bytearray)) else t.data(with_end)
        out += b"MTrk" + be32(len(body)) + body
    return bytes(out)


def random_song(rng, fmt, ntracks, division, quarters, opts):
    """A valid song; opts switch on the rarer features."""
    tracks = []
    conductor = Track(running_status=rng.chance(50))
    conductor.meta(0, 0x03, b"conductor")
    conductor.meta(0, 0x58, [4, 2, 24, 8])
    conductor.meta(0, 0x59, [rng.range(0, 7), 0])
    tempo_count = opts.get("tempos", rng.range(1, 4))
    for i in range(tempo_count):
        tick = 0 if i == 0 else rng.below(quarters * division)
        conductor.tempo(tick, opts.get("tempo", rng.range(250000, 1200000)))
    if opts.get("same_tick_tempos"):
        conductor.tempo(division * 2, 400000)
        conductor.tempo(division * 2, 700000)
    if opts.get("text"):
        conductor.meta(division, 0x01, b"some text")
        conductor.meta(division, 0x06, b"marker")
        conductor.meta(division, 0x7F, [0, 0, 0x41, 1, 2])
        conductor.meta(division, 0x21, [0])
    if opts.get("sysex"):
        conductor.sysex(0, [0x7E, 0x7F, 0x09, 0x01, 0xF7])
        conductor.sysex(division, [0x43, 0x10, 0x4C, 0x00, 0x00, 0x7E, 0x00], escape=True)
    if opts.get("long_sysex"):
        conductor.sysex(division * 3, [rng.below(128) for _ in range(opts["long_sysex"])] + [0xF7])

    channels = opts.get("channels") or [c for c in range(16) if c != 9][: max(1, ntracks - 1)]
    voices = []
    for i, ch in enumerate(channels):
        voices.append((ch, Track(running_status=rng.chance(60))))
    if opts.get("drums", True):
        voices.append((9, Track(running_status=rng.chance(60))))

    end_tick = quarters * division
    for ch, tr in voices:
        tr.meta(0, 0x03, ("ch%d" % (ch + 1)).encode())
        if ch != 9 or rng.chance(30):
            tr.program(0, ch, opts.get("program", rng.below(128)))
        tr.control(0, ch, 7, rng.range(40, 127))
        tr.control(0, ch, 11, rng.range(40, 127))
        lo, hi = opts.get("range", (24, 108)) if ch != 9 else (35, 81)
        if ch != 9 and opts.get("wild_range"):
            lo, hi = 0, 127
        t = 0
        step_choices = opts.get("steps", [division // 4 or 1, division // 2 or 1, division, division * 2])
        while t < end_tick:
            length = rng.choice(step_choices)
            if opts.get("jitter") and division > 8:
                t_on = t + rng.range(-(division // 16), division // 16)
                t_on = max(0, t_on)
            else:
                t_on = t
            chord = 1
            if ch != 9 and rng.chance(opts.get("chords", 25)):
                chord = rng.range(2, opts.get("max_chord", 4))
            for k in range(chord):
                note = rng.range(lo, hi)
                vel = rng.range(1, 127)
                tr.on(t_on, ch, note, vel)
                dur = length if not rng.chance(10) else length * rng.range(2, 6)
                if rng.chance(3):
                    dur = 0
                if ch == 9 and rng.chance(50):
                    dur = 1
                if opts.get("unended") and rng.chance(3):
                    continue
                tr.off(t_on + dur, ch, note, rng.range(0, 127), style=rng.below(2))
            if opts.get("overlap") and ch != 9 and rng.chance(15):
                note = rng.range(lo, hi)
                tr.on(t_on, ch, note, 90)
                tr.on(t_on + max(1, length // 2), ch, note, 70)
                tr.off(t_on + length, ch, note)
                tr.off(t_on + length + max(1, length // 2), ch, note)
            if opts.get("stray_offs") and rng.chance(5):
                tr.off(t_on, ch, rng.range(lo, hi))
            if rng.chance(opts.get("controllers", 8)):
                tr.control(t_on, ch, rng.choice([7, 11, 64, 1, 10, 121]), rng.below(128))
            if rng.chance(opts.get("bends", 6)):
                tr.bend(t_on, ch, rng.below(16384))
            if opts.get("aftertouch") and rng.chance(5):
                tr.add(t_on, [0xA0 | ch, rng.range(lo, hi), rng.below(128)])
                tr.add(t_on, [0xD0 | ch, rng.below(128)])
            if opts.get("program_changes") and ch != 9 and rng.chance(opts["program_changes"]):
                tr.program(t_on, ch, rng.below(128))
            t += length if not rng.chance(10) else length * 2
        if rng.chance(50):
            tr.control(end_tick, ch, 64, 0)

    if fmt == 0:
        tracks = [merged_track([conductor] + [v[1] for v in voices],
                               Track(running_status=opts.get("running_status", rng.chance(50))))]
    else:
        tracks = [conductor] + [v[1] for v in voices]
        if ntracks > len(tracks):
            for _ in range(ntracks - len(tracks)):
                empty = Track()
                empty.meta(0, 0x03, b"empty")
                tracks.append(empty)
    return smf(fmt, division, tracks)


def songs(rng):
    """Valid songs: name -> bytes."""
    out = {}
    divisions = [96, 120, 192, 480, 960, 97, 125, 61, 240, 384, 1000, 24, 25, 48, 7, 3]
    for i, div in enumerate(divisions):
        fmt = 0 if i % 3 == 0 else 1
        ntracks = 1 if fmt == 0 else rng.range(2, 9)
        opts = {
            "text": i % 2 == 0,
            "sysex": i % 3 != 2,
            "overlap": i % 2 == 1,
            "jitter": i % 4 == 0,
            "wild_range": i % 5 == 0,
            "unended": i % 7 == 0,
            "stray_offs": i % 3 == 0,
            "aftertouch": i % 4 == 1,
            "program_changes": 3 if i % 4 == 2 else 0,
        }
        out["r%02d_f%d_d%d" % (i, fmt, div)] = random_song(rng, fmt, ntracks, div, rng.range(16, 48), opts)

    # Rarer shapes, one feature each, named for it.
    out["x_long"] = random_song(rng, 1, 3, 96, 2200, {"steps": [24, 48], "chords": 0, "drums": False,
                                                         "tempos": 1})
    out["x_dense"] = random_song(rng, 1, 16, 96, 24, {"channels": [c for c in range(16) if c != 9],
                                                       "chords": 80, "max_chord": 6})
    out["x_programs"] = random_song(rng, 1, 12, 120, 32, {"program_changes": 30, "drums": True})
    out["x_longsysex"] = random_song(rng, 1, 3, 96, 16, {"long_sysex": 2000, "sysex": True})
    out["x_tempi"] = random_song(rng, 1, 3, 96, 24, {"tempos": 12, "same_tick_tempos": True})
    out["x_fasttempo"] = random_song(rng, 0, 1, 96, 24, {"tempos": 1, "tempo": 60000})
    out["x_slowtempo"] = random_song(rng, 0, 1, 96, 16, {"tempos": 1, "tempo": 4000000})
    out["x_hugetempo"] = random_song(rng, 0, 1, 480, 16, {"tempos": 1, "tempo": 0xFFFFFF})
    out["x_wild"] = random_song(rng, 1, 4, 192, 24, {"wild_range": True, "chords": 40})
    out["x_div1"] = random_song(rng, 1, 2, 1, 64, {"steps": [1, 2]})
    out["x_div4095"] = random_song(rng, 1, 2, 4095, 8, {})
    out["x_div8192"] = random_song(rng, 1, 2, 8192, 8, {})
    out["x_div32767"] = random_song(rng, 0, 1, 32767, 4, {})

    # Hand-made: overlapping same-key notes, odd deltas and note-on velocity 0.
    t = Track(running_status=True)
    t.tempo(0, 500000)
    t.program(0, 0, 5)
    t.on(0, 0, 45, 100)
    t.on(12, 0, 45, 80)
    t.off(30, 0, 45, style=1)
    t.off(50, 0, 45)
    t.on(11, 9, 36, 127)
    t.on(12, 9, 38, 127)
    t.off(13, 9, 36)
    t.off(100, 9, 38)
    t.on(96, 1, 60, 64)
    t.program(120, 1, 40)
    t.off(140, 1, 60)
    t.program(160, 1, 0)
    t.off(170, 1, 60)
    t.on(200, 2, 127, 127)
    t.on(200, 2, 0, 1)
    t.off(300, 2, 127)
    t.off(300, 2, 0)
    out["h_pairing"] = smf(0, 96, [t])

    # Only End of Track events.
    out["h_empty_tracks"] = smf(1, 96, [Track(), Track(), Track()])

    # Copyright notice first, for nocopy; and one behind a two-byte delta.
    t = Track()
    t.meta(0, 0x02, b"(c) nobody")
    t.on(0, 0, 60, 100)
    t.off(96, 0, 60)
    out["h_copyright"] = smf(0, 96, [t])
    t = Track()
    t.meta(200, 0x02, b"(c) nobody")
    t.on(200, 0, 60, 100)
    t.off(296, 0, 60)
    out["h_copyright_late"] = smf(0, 96, [t])

    # A first event without a status byte reads as a note-on on channel 1.
    body = b"\x00\x3C\x40" + b"\x60\x3C\x00" + b"\x00\xFF\x2F\x00"
    out["h_nostatus"] = smf(0, 96, [body])

    # More than 40 tracks at once.
    many = []
    for i in range(48):
        t = Track()
        t.program(0, i % 16, i)
        t.on(i * 24, i % 16, 40 + i, 100)
        t.off(i * 24 + 48, i % 16, 40 + i)
        many.append(t)
    out["h_48tracks"] = smf(1, 96, many)

    # Huge delta time.
    t = Track()
    t.on(0, 0, 60, 100)
    t.off(24, 0, 60)
    t.on(0x0FFFFFF0, 0, 62, 100)
    t.off(0x0FFFFFF8, 0, 62)
    out["h_hugedelta"] = smf(0, 96, [t])

    # Two tracks on one channel share its notes: a note-off in one track ends
    # a note that the other track began.
    a, b = Track(), Track(running_status=True)
    a.program(0, 0, 10)
    for i in range(16):
        a.on(i * 48, 0, 50 + i % 5, 100)
        b.on(i * 48 + 12, 0, 50 + i % 5, 90)
        b.off(i * 48 + 30, 0, 50 + i % 5)
        a.off(i * 48 + 40, 0, 50 + i % 5)
    b.program(200, 0, 20)
    out["h_shared_channel"] = smf(1, 96, [a, b])

    # Extra chunks after the declared count are ignored.
    t = Track()
    t.on(0, 0, 60, 100)
    t.off(96, 0, 60)
    out["h_extra_chunks"] = smf(1, 96, [t, t, t], declared=1)
    return out


def hostile(rng):
    """MIDI files that are refused or at the edge: name -> bytes."""
    out = {}
    good = Track()
    good.tempo(0, 500000)
    good.on(0, 0, 60, 100)
    good.off(96, 0, 60)
    good_file = smf(0, 96, [good])
    out["bad_empty"] = b""
    out["bad_short"] = b"MThd\x00"
    out["bad_magic"] = b"MThx" + good_file[4:]
    out["bad_hlen7"] = good_file[:7] + b"\x07" + good_file[8:]
    out["bad_format2"] = smf(2, 96, [good])
    out["bad_format256"] = smf(0x100, 96, [good])
    out["bad_zero_tracks"] = smf(0, 96, [], declared=0)
    out["bad_zero_tracks_chunk"] = smf(1, 96, [good], declared=0)
    out["bad_more_declared"] = smf(1, 96, [good, good], declared=5)
    out["bad_smpte"] = smf(0, 0xE728, [good])
    out["bad_header_only"] = good_file[:14]
    out["bad_header_cut"] = good_file[:12]
    out["bad_truncated"] = good_file[:len(good_file) - 6]
    out["bad_no_eot"] = smf(0, 96, [good], with_end=False)
    big = random_song(rng, 1, 4, 96, 32, {})
    out["bad_truncated_big"] = big[: len(big) * 2 // 3]
    t = bytearray(good.data())
    long_len = smf(0, 96, [bytes(t)])
    out["bad_chunklen_big"] = long_len[:18] + be32(0x7FFFFFFF) + long_len[22:]
    out["bad_chunklen_small"] = long_len[:18] + be32(2) + long_len[22:]
    out["bad_sysex_past_end"] = smf(0, 96, [b"\x00\xF0\x8F\xFF\xFF\x7F\x01\x02"])
    out["bad_meta_past_end"] = smf(0, 96, [b"\x00\xFF\x01\x8F\xFF\xFF\x7F\x01"])
    out["bad_varlen_long"] = smf(0, 96, [b"\x00\x90\x3C\x40\xFF\xFF\xFF\xFF\xFF\x7F\x3C\x00\x00\xFF\x2F\x00"])
    out["bad_tempo0"] = smf(0, 96, [b"\x00\xFF\x51\x03\x00\x00\x00\x00\x90\x3C\x40\x60\x3C\x00\x00\xFF\x2F\x00"])
    out["bad_div0"] = smf(0, 0, [good])
    out["bad_empty_track"] = smf(1, 96, [good, b""])
    out["bad_text"] = b"This is not a MIDI file at all.\n"
    for i in range(4):
        junk = bytes(rng.below(256) for _ in range(rng.range(20, 600)))
        out["bad_junk%d" % i] = good_file[:22] + junk
    return out


# ---------------------------------------------------------------- samples

def le16(n):
    return bytes([n & 0xFF, (n >> 8) & 0xFF])


def le32(n):
    return bytes([n & 0xFF, (n >> 8) & 0xFF, (n >> 16) & 0xFF, (n >> 24) & 0xFF])


def wave_tone(frames, period, bits=8, channels=1, shape=0):
    """Integer waveforms only (saw, square, triangle)."""
    out = bytearray()
    for i in range(frames):
        phase = (i % period) * 256 // period  # 0..255
        if shape == 0:
            v = phase - 128
        elif shape == 1:
            v = 100 if phase < 128 else -100
        else:
            v = (phase * 2 - 128) if phase < 128 else (383 - phase * 2)
            v = max(-128, min(127, v))
        decay = max(0, 256 - (i * 256) // max(1, frames))
        v = v * decay // 256
        for c in range(channels):
            w = v if c == 0 else -v
            if bits == 8:
                out.append((w + 128) & 0xFF)
            elif bits == 16:
                out += (w * 256 + (i & 0x7F)).to_bytes(2, "little", signed=True)
            else:
                out += (w * 65536 + i).to_bytes(3, "little", signed=True)
    return bytes(out)


def wav(rate, data, bits=8, channels=1, extra_chunk=None, fmt=True, declared_data=None):
    block = channels * ((bits + 7) // 8)
    body = b"WAVE"
    if extra_chunk:
        cid, cbody = extra_chunk
        body += cid + le32(len(cbody)) + cbody + (b"\x00" if len(cbody) % 2 else b"")
    if fmt:
        body += b"fmt " + le32(16) + le16(1) + le16(channels) + le32(rate) + le32(rate * block) \
            + le16(block) + le16(bits)
    size = len(data) if declared_data is None else declared_data
    body += b"data" + le32(size) + data
    return b"RIFF" + le32(len(body)) + body


def voc(tc, data, text_first=False, declared=None):
    head = b"Creative Voice File\x1a" + le16(26) + le16(0x010A) + le16(0x1129)
    blocks = b""
    if text_first:
        text = b"made by the corpus\x00"
        blocks += b"\x05" + le32(len(text))[:3] + text
    length = len(data) + 2 if declared is None else declared
    blocks += b"\x01" + le32(length)[:3] + bytes([tc, 0]) + data
    return head + blocks + b"\x00"


def samples():
    """Sample pool: name -> bytes. Names are what the configurations use."""
    out = {}
    rates = [8000, 8287, 8363, 11025, 16000, 22050, 44100]
    for i, rate in enumerate(rates):
        out["w8_%d.wav" % rate] = wav(rate, wave_tone(600 + 97 * i, 20 + i, 8, 1, i % 3))
    out["w16_mono.wav"] = wav(22050, wave_tone(900, 50, 16, 1), bits=16)
    out["w16_stereo.wav"] = wav(44100, wave_tone(800, 40, 16, 2, 1), bits=16, channels=2)
    out["w24_mono.wav"] = wav(11025, wave_tone(700, 30, 24, 1, 2), bits=24)
    out["w8_stereo.wav"] = wav(16000, wave_tone(500, 25, 8, 2), channels=2)
    out["w_96k.wav"] = wav(96000, wave_tone(1000, 200))
    out["w_rate0.wav"] = wav(0, wave_tone(300, 10))
    out["w_list.wav"] = wav(11025, wave_tone(640, 32), extra_chunk=(b"LIST", b"INFOabc"))
    out["w_nofmt.wav"] = wav(11025, wave_tone(400, 16), fmt=False)
    out["w_short_data.wav"] = wav(8000, wave_tone(200, 16), declared_data=5000)
    out["w_big.wav"] = wav(22050, wave_tone(140000, 64))
    out["w_odd.wav"] = wav(8000, wave_tone(333, 11))
    out["v_131.voc"] = voc(131, wave_tone(700, 28))
    out["v_166.voc"] = voc(166, wave_tone(900, 36, shape=1))
    out["v_211.voc"] = voc(211, wave_tone(1100, 44, shape=2))
    out["v_text.voc"] = voc(166, wave_tone(500, 20), text_first=True)
    out["v_odd.voc"] = voc(131, wave_tone(1001, 13))
    out["r_1000.raw"] = bytes((i * 7) & 0xFF for i in range(1000))
    out["r_7.raw"] = bytes(range(7))
    out["r_big.raw"] = bytes((i * 13 + (i >> 8)) & 0xFF for i in range(200000))
    # Many distinct small samples, so that a song can ask for more than 31.
    for i in range(40):
        out["m%02d.wav" % i] = wav(8000 + 500 * i, wave_tone(200 + 10 * i, 8 + i, 8, 1, i % 3))
    return out


# ---------------------------------------------------------------- configurations

MELODIC = ["w8_8000.wav", "w8_8287.wav", "w8_8363.wav", "w8_11025.wav", "w8_16000.wav",
           "w8_22050.wav", "w8_44100.wav", "w16_mono.wav", "w16_stereo.wav", "w24_mono.wav",
           "w8_stereo.wav", "w_list.wav", "v_131.voc", "v_166.voc", "v_211.voc", "r_1000.raw",
           "w_odd.wav", "v_odd.voc"]
DRUMS = ["v_text.voc", "r_7.raw", "w_short_data.wav", "w_nofmt.wav", "w_96k.wav", "w_big.wav",
         "r_big.raw", "w_rate0.wav"]
NOTES = ["C1", "C2", "C3", "A2", "c#2", "G-1", "B1", "D#3", "E0", "F4", "C-2", "G7"]


def kit_lines(rng, with_loops=True):
    """Program, ditto, drum and sample lines over the sample pool."""
    lines = ["def w8_8000.wav w8_22050.wav v_166.voc"]
    prog = 0
    while prog < 128:
        names = [rng.choice(MELODIC) for _ in range(rng.range(1, 4))]
        lines.append("%d %s" % (prog, " ".join(names)))
        span = rng.range(0, 7)
        for p in range(prog + 1, min(128, prog + 1 + span)):
            lines.append('%d "' % p)
        prog += span + 1 + rng.below(3)
    for key in range(35, 82):
        if rng.chance(80):
            note = rng.choice(NOTES) if rng.chance(60) else ""
            lines.append(("d%d %s %s" % (key, rng.choice(DRUMS + MELODIC[:4]), note)).rstrip())
    for name in MELODIC + DRUMS:
        note = rng.choice(NOTES)
        if with_loops and rng.chance(50):
            lines.append("sample %s %s %d %d" % (name, note, rng.below(100), rng.range(0, 300)))
        elif with_loops and rng.chance(30):
            lines.append("sample %s %s %d" % (name, note, rng.below(100)))
        else:
            lines.append("sample %s %s" % (name, note))
    return lines


def configs(rng):
    """Configuration templates: name -> text. @ROOT@ is the corpus directory,
    filled in when a case is set up."""
    out = {}

    def cfg(name, head, body=None, tail=()):
        body = kit_lines(rng) if body is None else body
        out[name] = "\n".join(["# corpus configuration " + name] + list(head) + body + list(tail)) + "\n"

    # Valid configurations crossed with every song.
    cfg("c01_mod4", [])
    cfg("c02_mod8_spath", ["spath samples/", "maxchan 8"])
    cfg("c03_mtm8_rg1", ["modfmt 2", "maxchan 8", "rgmode 1"])
    cfg("c04_mod16_rg2_ext", ["maxchan 16", "rgmode 2", "extend"])
    cfg("c05_mtm32_f8t", ["modfmt 2", "maxchan 32", "fract 8t", "drumch 0"])
    cfg("c06_mod6_nodrums_f32", ["maxchan 6", "drumch 17", "fract 32"])
    cfg("c07_spath_noslash", ["spath samples", "maxchan 5"])
    many = ["def m00.wav"] + ["%d m%02d.wav" % (p, p % 40) for p in range(128)] \
        + ["d%d m%02d.wav" % (k, (k * 3) % 40) for k in range(35, 82)] \
        + ["sample m%02d.wav %s" % (i, NOTES[i % len(NOTES)]) for i in range(40)]
    cfg("c08_mod3_40samples", ["maxchan 3"], many)
    cfg("c09_mtm12_abs_spath", ["spath @ROOT@/inputs/samples/", "modfmt 2", "maxchan 12"])
    crlf = ["maxchan 7", "nocopy", "\tdrumch\t1  ", "fract 16"] + kit_lines(rng)
    out["c10_crlf_nocopy_drum1"] = "\r\n".join(["# crlf"] + crlf) + "\r\n\x1aError after ctrl-z\n"
    cfg("c11_late_spath", ["maxchan 9"], ["def w8_8000.wav v_131.voc", "0 w16_mono.wav", "spath samples/",
                                          "1 w24_mono.wav", "spath ./samples/", "d36 r_7.raw C2",
                                          "d38 v_text.voc", "sample w8_8000.wav C2", "sample v_131.voc C3",
                                          "sample w16_mono.wav A2 10 200", "sample w24_mono.wav C1",
                                          "sample r_7.raw G1", "sample v_text.voc C2"])
    quirks = [
        "rgmode 3",
        "extend with a word",
        "drumch 0",
        "128 w8_8000.wav",
        "def w8_22050.wav",
        "0 w8_11025.wav # grand",
        "1 unsampled.wav",
        '2 "',
        '3 " ignored words',
        "4",
        '5 "',
        "10 w8_8363.wav w8_16000.wav",
        "10 v_211.voc",
        "d36 w8_8000.wav C1",
        "d37 w8_8000.wav",
        "d38 v_131.voc C2",
        "d38 v_166.voc Q9",
        "d40 unsampled.wav",
        "sample w8_8000.wav C2",
        "sample w8_22050.wav C3 0 0",
        "sample w8_11025.wav c#2 12",
        "sample # C2",
        "sample grand C2",
        "sample w8_8363.wav A2 100 50",
        "sample w8_8363.wav B1 5 400",
        "sample w8_16000.wav Eb2",
        "sample v_131.voc C2 abc def",
        "sample v_166.voc C2",
        "sample v_211.voc G#1 1000 1000",
        "sample only_sampled.wav C2",
        "12abc w8_8000.wav",
        "007 w8_11025.wav",
        "d036 w8_16000.wav B#1",
        "d41x w8_16000.wav E#1",
        "d42 w8_22050.wav g-2",
        "sample w8_16000.wav b#1",
        "maxchan 4",
    ]
    cfg("c12_quirks", [], quirks)
    cfg("c13_mod1", ["maxchan 1"])
    cfg("c14_mtm1_rg2", ["modfmt 2", "maxchan 1", "rgmode 2", "extend"])
    cfg("c15_mod32_f8", ["maxchan 32", "fract 8"])
    cfg("c16_mtm4_f12_drum16", ["modfmt 2", "fract 12", "drumch 16"])
    cfg("c17_mod10_f16t_rg1_ext", ["maxchan 10", "fract 16t", "rgmode 1", "extend"])
    cfg("c18_mod8_f5", ["maxchan 8", "fract 5"])

    # maxchan sweeps for both formats.
    sweep_body = kit_lines(rng)
    for n in range(1, 33):
        cfg("m%02d_mod" % n, ["maxchan %d" % n], sweep_body)
        cfg("m%02d_mtm" % n, ["modfmt 2", "maxchan %d" % n], sweep_body)

    # Faulty configurations: each refused at a line or at the end.
    small = ["def w8_8000.wav", "sample w8_8000.wav C2"]
    bad = {
        "e01_unknown_keyword": ["foo 1"] + small,
        "e02_hash_after_blank": small + ["  # not a comment"],
        "e03_program129": small + ["129 w8_8000.wav"],
        "e04_ditto_twice": ["0 w8_8000.wav", '1 "', '1 "'] + small,
        "e05_d128": small + ["d128 w8_8000.wav"],
        "e06_drum_no_name": small + ["d36"],
        "e07_maxchan0": ["maxchan 0"] + small,
        "e08_maxchan33": ["maxchan 33"] + small,
        "e09_maxchan65537": ["maxchan 65537"] + small,
        "e10_modfmt3": ["modfmt 3"] + small,
        "e11_fract_twice": ["fract 16", "fract 16"] + small,
        "e12_fract0": ["fract 0"] + small,
        "e13_fract_abc": ["fract abc"] + small,
        "e14_sample_no_note": small + ["sample w8_8000.wav"],
        "e15_sample_bad_note": small + ["sample w8_8000.wav Q2"],
        "e16_spath_missing": ["spath"] + small,
        "e17_only_comments": ["# one", "# two"],
        "e18_no_sample_lines": ["def w8_8000.wav", "0 w8_8000.wav"],
        "e19_def_unsampled": ["def nothing.wav", "sample w8_8000.wav C2"],
        "e20_extend_capital": small + ["Extend"],
        "e21_drumch_missing": small + ["drumch"],
        "e22_rgmode_missing": small + ["rgmode"],
        "e23_maxchan_missing": small + ["maxchan"],
        "e24_modfmt_missing": small + ["modfmt"],
        "e25_fract_missing": small + ["fract"],
        "e26_loop_too_big": small + ["sample w8_8000.wav C2 70000 10"],
        "e27_line5": ["# a", "# b", "", "def w8_8000.wav", "bogus", "sample w8_8000.wav C2"],
        "e28_empty": [],
        "e29_def_ditto_empty": ['def "', "sample w8_8000.wav C2"],
        "e30_d_letter": small + ["dx w8_8000.wav"],
        "e31_negative_maxchan": ["maxchan -4"] + small,
        "e32_sample_missing_name": small + ["sample"],
        "e33_keyword_case": ["MAXCHAN 4"] + small,
        "e34_program_huge": small + ["99999 w8_8000.wav"],
    }
    for name, lines in bad.items():
        out[name] = "\n".join(lines) + ("\n" if lines else "")
    out["e35_long_line"] = "def " + " ".join(["w8_8000.wav"] * 3000) + "\nsample w8_8000.wav C2\n" \
        + "x" * 5000 + "\n"
    out["e36_no_newline"] = "def w8_8000.wav\nsample w8_8000.wav C2\nmaxchan 99"
    out["ok_no_newline"] = "def w8_8000.wav\nsample w8_8000.wav C2\nmaxchan 5"
    out["ok_ctrlz_first_error"] = "def w8_8000.wav\nsample w8_8000.wav C2\n\x1abogus line\n"
    out["ok_numbers"] = "maxchan +8x\nrgmode 2junk\ndrumch 010\nmodfmt 1.5\nfract 08T\n" \
        "def w8_8000.wav\nsample w8_8000.wav C2 +3 0012\n"
    out["ok_sample_is_dir"] = "def samples w8_8000.wav\nsample samples C2\nsample w8_8000.wav C3\n"
    out["e37_loop_negative"] = "def w8_8000.wav\nsample w8_8000.wav C2 -5 -10\n"
    out["ok_long_spath"] = "spath " + "d/" * 60 + "\ndef w8_8000.wav\nsample w8_8000.wav C2\n"
    return out


# ---------------------------------------------------------------- writing

def write(path, data):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    if isinstance(data, str):
        data = data.encode("latin-1")
    with open(path, "wb") as f:
        f.write(data)


def keyword_inputs(rng, song_map, cfg_map):
    """Songs and configurations for the music keywords. They come from a
    generator of their own, after everything else, so that the inputs made
    before them keep their bytes."""
    song_map["k_expressive"] = random_song(rng, 1, 6, 480, 48, {
        "jitter": True, "controllers": 40, "bends": 30, "overlap": True, "chords": 45, "max_chord": 6})
    song_map["k_programs_held"] = random_song(rng, 1, 5, 96, 40, {
        "program_changes": 40, "overlap": True, "steps": [48, 96, 192]})
    song_map["k_humanised0"] = random_song(rng, 0, 1, 192, 40, {"jitter": True, "controllers": 25,
                                                               "chords": 35})
    # A channel changes its program while a note sounds, then plays on.
    t = Track()
    t.program(0, 0, 0)
    t.on(0, 0, 60, 100)
    t.program(48, 0, 3)
    t.off(96, 0, 60)
    t.on(192, 0, 62, 100)
    t.off(288, 0, 62)
    t.on(288, 9, 36, 100)
    t.program(300, 9, 5)
    t.off(320, 9, 36)
    song_map["k_program_under_note"] = smf(0, 96, [t])
    body = kit_lines(rng)
    for name, head in [
        ("k01_expression", ["maxchan 8", "expression"]),
        ("k02_sustain", ["maxchan 8", "sustain"]),
        ("k03_delay", ["maxchan 8", "delay"]),
        ("k04_smartchan", ["maxchan 4", "smartchan"]),
        ("k05_all_mod8", ["maxchan 8", "expression", "sustain", "delay", "smartchan"]),
        ("k06_all_mtm12", ["modfmt 2", "maxchan 12", "expression", "sustain", "delay", "smartchan"]),
        ("k07_all_mod4_f8t", ["fract 8t", "expression", "sustain", "delay", "smartchan", "title"]),
        ("k08_delay_expr_mod16", ["maxchan 16", "delay", "expression", "title A song"]),
        ("k09_all_mtm4_rg2_ext", ["modfmt 2", "rgmode 2", "extend", "expression", "sustain", "delay",
                                  "smartchan"]),
    ]:
        cfg_map[name] = "\n".join(["# corpus configuration " + name] + head + body) + "\n"


def xm_inputs(rng, cfg_map):
    """XM configurations (modfmt 3), from a generator of their own after all
    the others, so that every earlier input keeps its bytes."""
    body = kit_lines(rng)
    for name, head in [
        ("x01_xm8", ["modfmt 3", "maxchan 8"]),
        ("x02_xm16_all", ["modfmt 3", "maxchan 16", "expression", "sustain", "delay", "smartchan"]),
        ("x03_xm3_rg1_ext", ["modfmt 3", "maxchan 3", "rgmode 1", "extend"]),
        ("x04_xm32_rg2_delay_f8t", ["modfmt 3", "maxchan 32", "rgmode 2", "delay", "fract 8t", "title"]),
    ]:
        cfg_map[name] = "\n".join(["# corpus configuration " + name] + head + body) + "\n"


def pan_bend_song(rng, fmt, division, bars, opts):
    """A song whose channels pan and bend as songs do: wheel slides, scoops,
    vibrato and held bends, bend ranges set through registered parameter 0
    (with other parameters and stray data entry in between), Reset All
    Controllers under a bend, pan set, swept and changed under sounding notes,
    a wheel on the drum channel."""
    bar = 4 * division
    step = max(1, division // 8)
    conductor = Track(running_status=rng.chance(50))
    conductor.meta(0, 0x03, b"pan and bend")
    conductor.tempo(0, rng.range(400000, 700000))
    if opts.get("tempos"):
        for _ in range(opts["tempos"]):
            conductor.tempo(rng.below(bars * bar), rng.range(250000, 1000000))
    voices = []
    for ch in opts.get("channels", [0, 1, 2, 3]):
        tr = Track(running_status=rng.chance(60))
        tr.program(0, ch, rng.below(128))
        if rng.chance(80):
            tr.control(0, ch, 10, rng.below(128))
        if rng.chance(50):
            semitones = rng.choice(opts.get("ranges", [1, 2, 3, 7, 12, 24]))
            tr.control(0, ch, 101, 0)
            tr.control(0, ch, 100, 0)
            tr.control(0, ch, 6, semitones)
            tr.control(0, ch, 38, rng.choice([0, 0, 50, 99]))
        if rng.chance(30):
            # Another registered parameter: its data entry is no bend range.
            tr.control(step, ch, 101, 0)
            tr.control(step, ch, 100, 1)
            tr.control(step, ch, 6, 64)
        t = rng.below(division)
        while t < bars * bar:
            length = rng.choice([division // 2 or 1, division, 2 * division, 3 * division])
            lo, hi = opts.get("range", (36, 96))
            note = rng.range(lo, hi)
            shape = rng.below(6)
            if shape == 1:  # a glide over the note
                start, end = 8192, rng.choice([0, 4096, 12288, 16383])
                for k in range(0, length, step):
                    tr.bend(t + k, ch, start + (end - start) * k // length)
                tr.bend(t + length, ch, 8192)
            elif shape == 2:  # a held bend before the note
                tr.bend(max(0, t - step), ch, rng.below(16384))
            elif shape == 3:  # vibrato, a triangle of a few steps
                depth = rng.range(200, 1500)
                for k in range(0, length, step):
                    phase = (k // step) % 4
                    tr.bend(t + k, ch, 8192 + depth * [0, 1, 0, -1][phase])
                tr.bend(t + length, ch, 8192)
            elif shape == 4:  # back to centre on the note's own tick
                tr.bend(t, ch, 8192)
            tr.on(t, ch, note, rng.range(30, 127))
            if rng.chance(20):
                tr.on(t, ch, min(127, note + rng.range(3, 7)), rng.range(30, 127))
                tr.off(t + length, ch, min(127, note + rng.range(3, 7)))
            if rng.chance(15):
                tr.control(t + length // 2, ch, 10, rng.below(128))
            if rng.chance(6):
                tr.control(t + length // 2, ch, 121, 0)
            if rng.chance(4):
                tr.control(t, ch, 6, rng.range(0, 30))  # data entry with whatever parameter stands
            tr.off(t + length, ch, note)
            t += length + rng.choice([0, 0, step, division])
        voices.append(tr)
    if opts.get("pan_sweep"):
        ch = opts["pan_sweep"]
        for k in range(0, bars * bar, division // 2 or 1):
            voices[0].control(k, ch, 10, (k * 127 // (2 * bar)) % 128)
    drums = Track(running_status=rng.chance(60))
    drums.control(0, 9, 10, rng.below(128))
    for k in range(0, bars * bar, division // 2 or 1):
        key = rng.choice([35, 36, 38, 42, 46])
        drums.on(k, 9, key, rng.range(60, 127))
        drums.off(k + (division // 4 or 1), 9, key)
        if rng.chance(20):
            drums.bend(k, 9, rng.below(16384))
    tracks = [conductor] + voices + [drums]
    if fmt == 0:
        tracks = [merged_track(tracks, Track(running_status=rng.chance(50)))]
    return smf(fmt, division, tracks)


def pan_bend_inputs(rng, song_map, cfg_map):
    """Songs and configurations for the pan and bend keywords, from a
    generator of their own, after everything else, so that the inputs made
    before them keep their bytes."""
    song_map["p_bends_f1_d480"] = pan_bend_song(rng, 1, 480, 12, {"tempos": 2})
    song_map["p_bends_f0_d96"] = pan_bend_song(rng, 0, 96, 16, {"channels": [0, 1, 2, 3, 4, 5], "pan_sweep": 1})
    # Wide ranges at the ends of the key range, and rows of a tick.
    song_map["p_edges_f1_d24"] = pan_bend_song(rng, 1, 24, 10, {"ranges": [24, 48, 127], "range": (0, 127),
                                                                 "channels": [0, 5, 15]})
    song_map["p_bends_f1_d960"] = pan_bend_song(rng, 1, 960, 6, {"channels": [2, 3, 4, 6, 7, 8, 10, 11]})
    body = kit_lines(rng)
    for name, head in [
        ("k10_pan_mod4", ["maxchan 4", "pan"]),
        ("k11_bend_mod8", ["maxchan 8", "bend"]),
        ("k12_pan_bend_mtm8", ["modfmt 2", "maxchan 8", "pan", "bend"]),
        ("k13_every_mod8", ["maxchan 8", "expression", "sustain", "delay", "smartchan", "pan", "bend"]),
        ("k14_every_mtm16_ext", ["modfmt 2", "maxchan 16", "extend", "expression", "sustain", "delay",
                                 "smartchan", "pan", "bend"]),
        ("k15_pan_bend_mod1_f8", ["maxchan 1", "fract 8", "pan", "bend"]),
        ("k16_bend_mod4_ext_rg2", ["extend", "rgmode 2", "bend", "delay"]),
        ("x05_xm8_every", ["modfmt 3", "maxchan 8", "expression", "sustain", "delay", "smartchan", "pan", "bend"]),
        ("x06_xm2_pan_bend", ["modfmt 3", "maxchan 2", "pan", "bend"]),
    ]:
        cfg_map[name] = "\n".join(["# corpus configuration " + name] + head + body) + "\n"


def config_message_inputs(cfg_map):
    """Configurations for the line that says what is wrong with a refused
    line, and for names without a sample line: fixed texts, made after all the
    others, so that the inputs made before them keep their bytes."""
    small = ["def w8_8000.wav", "sample w8_8000.wav C2"]
    for name, lines in [
        ("e38_maxchans_typo", small + ["maxchans 8"]),
        ("e39_smartchn", small + ["smartchn"]),
        ("e40_maxchan40", small + ["maxchan 40"]),
        ("e41_maxchan_eight", small + ["maxchan eight"]),
        ("e42_modfmt4", small + ["modfmt 4"]),
        ("e43_modfmt_xm", small + ["modfmt xm"]),
        ("e44_note_h1", small + ["sample w8_8000.wav H1"]),
        ("e45_fract_32767t", small + ["fract 32767t"]),
        ("e46_drumch_huge", small + ["drumch 70000"]),
        ("e47_loop_length", small + ["sample w8_8000.wav C2 0 70000"]),
        ("e48_control_bytes", small + ["\x1b[2J\x07bell"]),
    ]:
        cfg_map[name] = "\n".join(lines) + "\n"
    cfg_map["ok_misspelt_names"] = "\n".join([
        "def w8_8000.wav", "0 w8_800.wav w8_16000.wav", '1 "', "d36 w8_8001.wav", "d38 w8_8001.wav",
        "d40 w8_8000.wav", "sample w8_8000.wav C2", "sample w8_16000.wav C3"]) + "\n"


def repeating_song(rng, fmt, division, form, opts):
    """A song built of phrases of four 4/4 bars (64 rows of sixteenths), played
    in the order `form` names them ("AABA"): each phrase a tune, a bass line
    and drums drawn once and played the same at every repeat, so that whole
    patterns repeat; opts["vary"] percent of the repeats change one note, which
    keeps that repeat a pattern of its own."""
    sixteenth = division // 4
    phrase_ticks = 64 * sixteenth
    phrases = {}
    for name in sorted(set(form)):
        tune = [(rng.below(16) * 4, rng.range(60, 84), rng.range(40, 127), rng.range(1, 4)) for _ in range(12)]
        bass = [(k * 16, rng.range(33, 48), rng.range(70, 110), 12) for k in range(4)]
        drums = [(k * 4, rng.choice([36, 38, 42, 46]), rng.range(80, 127), 1) for k in range(16)]
        phrases[name] = (tune, bass, drums)
    conductor = Track()
    conductor.tempo(0, opts.get("tempo", 500000))
    tune_track, bass_track, drum_track = Track(), Track(), Track()
    tune_track.program(0, 0, rng.below(128))
    bass_track.program(0, 1, 32 + rng.below(8))
    for i, name in enumerate(form):
        start = i * phrase_ticks
        tune, bass, drums = phrases[name]
        varied = rng.chance(opts.get("vary", 0))
        for track, ch, notes in [(tune_track, 0, tune), (bass_track, 1, bass), (drum_track, 9, drums)]:
            for k, (row, note, vel, rows) in enumerate(notes):
                if varied and ch == 0 and k == 0:
                    note += 1
                t = start + row * sixteenth
                track.on(t, ch, note, vel)
                track.off(t + rows * sixteenth - 1, ch, note)
    tracks = [conductor, tune_track, bass_track, drum_track]
    if fmt == 0:
        tracks = [merged_track(tracks, Track())]
    return smf(fmt, division, tracks)


def vibrato_song(rng, fmt, division, bars, opts):
    """A song whose modulation wheels move as songs move them: set before a
    note, swept up and down under long notes, changed in the middle of a note,
    back to 0, Reset All Controllers under a vibrato, a wheel on the drum
    channel, with a few pans, bends and tempo changes beside them."""
    bar = 4 * division
    step = max(1, division // 8)
    conductor = Track(running_status=rng.chance(50))
    conductor.meta(0, 0x03, b"modulation wheel")
    conductor.tempo(0, rng.range(300000, 900000))
    for _ in range(opts.get("tempos", 0)):
        conductor.tempo(rng.below(bars * bar), rng.range(200000, 1500000))
    voices = []
    for ch in opts.get("channels", [0, 1, 2, 3]):
        tr = Track(running_status=rng.chance(60))
        tr.program(0, ch, rng.below(128))
        if rng.chance(50):
            tr.control(0, ch, 1, rng.below(128))
        t = rng.below(division)
        while t < bars * bar:
            length = rng.choice([division // 4 or 1, division, 2 * division, 4 * division])
            lo, hi = opts.get("range", (36, 96))
            note = rng.range(lo, hi)
            shape = rng.below(7)
            if shape == 1:  # the wheel set just before the note
                tr.control(max(0, t - step), ch, 1, rng.choice([0, 1, 16, 64, 100, 127]))
            elif shape == 2:  # swept up and down while the note sounds
                top = rng.range(20, 127)
                for k in range(0, length, step):
                    tr.control(t + k, ch, 1, top * min(k, length - k) * 2 // max(1, length))
            elif shape == 3:  # changed in the middle of the note
                tr.control(t + length // 2, ch, 1, rng.below(128))
            elif shape == 4:  # back to 0 on the note's own tick
                tr.control(t, ch, 1, 0)
            elif shape == 5 and rng.chance(40):  # Reset All Controllers under a vibrato
                tr.control(t, ch, 1, 127)
                tr.control(t + length // 2, ch, 121, 0)
            if rng.chance(10):
                tr.bend(t, ch, rng.below(16384))
            if rng.chance(10):
                tr.control(t, ch, 10, rng.below(128))
            tr.on(t, ch, note, rng.range(30, 127))
            if rng.chance(20):
                other = min(127, note + rng.range(3, 7))
                tr.on(t, ch, other, rng.range(30, 127))
                tr.off(t + length, ch, other)
            tr.off(t + length, ch, note)
            t += length + rng.choice([0, 0, step, division])
        voices.append(tr)
    drums = Track(running_status=rng.chance(60))
    drums.control(0, 9, 1, 127)
    for k in range(0, bars * bar, division // 2 or 1):
        key = rng.choice([35, 36, 38, 42, 46])
        drums.on(k, 9, key, rng.range(60, 127))
        drums.off(k + (division // 4 or 1), 9, key)
    tracks = [conductor] + voices + [drums]
    if fmt == 0:
        tracks = [merged_track(tracks, Track(running_status=rng.chance(50)))]
    return smf(fmt, division, tracks)


def reuse_inputs(rng, song_map, cfg_map):
    """Songs and configurations for `reuse` and `loop`, from a generator of their own,
    after everything else, so that the inputs made before them keep their
    bytes: songs whose patterns repeat, one of them past MOD's 128 order
    positions (not XM's 256)."""
    song_map["q_repeats_f1_d96"] = repeating_song(rng, 1, 96, "AABACABBA", {"vary": 20})
    song_map["q_repeats_f0_d480"] = repeating_song(rng, 0, 480, "ABABCC", {"tempo": 400000})
    song_map["q_repeats_long_f1_d48"] = repeating_song(rng, 1, 48, "AB" * 75 + "C", {"vary": 5})
    body = kit_lines(rng)
    for name, head in [
        ("k17_reuse_mod4", ["reuse"]),
        ("k18_reuse_every_mtm8", ["modfmt 2", "maxchan 8", "expression", "sustain", "delay", "smartchan",
                                  "pan", "bend", "reuse"]),
        ("x07_xm6_reuse_delay", ["modfmt 3", "maxchan 6", "reuse", "delay"]),
        ("k19_loop_mod8", ["maxchan 8", "loop"]),
        ("k20_loop_reuse_every_mtm4", ["modfmt 2", "loop", "reuse", "expression", "sustain", "delay", "smartchan",
                                       "pan", "bend"]),
        ("x08_xm12_loop_reuse", ["modfmt 3", "maxchan 12", "loop", "reuse", "expression", "sustain", "delay"]),
    ]:
        cfg_map[name] = "\n".join(["# corpus configuration " + name] + head + body) + "\n"
    # Songs with the loop marks of games' tools, drawn after the configurations
    # so that those keep their bytes.
    for name, marks in [("q_loop_cc111_f1_d96", [("cc", 2)]),
                        ("q_loop_markers_f0_d120", [("text", 1, "loopStart"), ("text", 4, "LoopEnd")]),
                        ("q_loop_end_only_f1_d480", [("text", 3, "loopend")]),
                        ("q_loop_marks_odd_f1_d96", [("text", 5, "loopStart"), ("text", 2, "loopEnd"),
                                                     ("text", 1, "loopStarts"), ("cc", 3)])]:
        division = int(name.rsplit("_d", 1)[1])
        song = bytearray(repeating_song(rng, int(name.split("_f")[1][0]), division, "ABAC" + "ABAC"[rng.below(4)],
                                        {"vary": 10}))
        marks_track = Track()
        for mark in marks:
            # At a phrase's start, give or take a few ticks.
            tick = mark[1] * 64 * (division // 4) + rng.range(-3, 3) * (division // 8)
            if mark[0] == "cc":
                marks_track.control(max(0, tick), rng.below(16), 111, rng.below(128))
            else:
                marks_track.meta(max(0, tick), 0x06, mark[2].encode())
        body_bytes = marks_track.data()
        # One more track in the header's count, the marks' track after the others.
        song[10:12] = be16(((song[10] << 8) | song[11]) + 1)
        if song[8:10] == be16(0):
            song[8:10] = be16(1)
        song += b"MTrk" + be32(len(body_bytes)) + body_bytes
        song_map[name] = bytes(song)


def clock_inputs(rng, song_map, cfg_map):
    """A song and configurations for the clock keyword, from a generator of
    their own, after all the others, so that the inputs made before them keep
    their bytes."""
    # Long enough at tempos no whole BPM plays for the drift to need mending
    # many times, with tempo changes within rows.
    song_map["t_drift_f1_d192"] = random_song(rng, 1, 4, 192, 320, {"tempos": 4, "jitter": True, "controllers": 20})
    body = kit_lines(rng)
    for name, head in [
        ("k17_clock_mod4", ["maxchan 4", "clock"]),
        ("k18_clock_delay_mod8", ["maxchan 8", "delay", "clock"]),
        ("k19_every_clock_mtm12", ["modfmt 2", "maxchan 12", "expression", "sustain", "delay", "smartchan", "pan",
                                   "bend", "clock"]),
        ("k20_clock_delay_mod1_f8", ["maxchan 1", "fract 8", "expression", "delay", "clock"]),
        ("x07_xm16_every_clock", ["modfmt 3", "maxchan 16", "expression", "sustain", "delay", "smartchan", "pan",
                                  "bend", "clock"]),
    ]:
        cfg_map[name] = "\n".join(["# corpus configuration " + name] + head + body) + "\n"


def vibrato_inputs(rng, song_map, cfg_map):
    """Songs and configurations for the vibrato keyword (the modulation
    wheel), from a generator of their own after all the others, so that every
    earlier input keeps its bytes."""
    song_map["v_wheels_f1_d96"] = vibrato_song(rng, 1, 96, 16, {"tempos": 2})
    song_map["v_wheels_f0_d480"] = vibrato_song(rng, 0, 480, 8, {"channels": [0, 1, 2, 3, 4, 5]})
    # Rows of a tick, the ends of the key range, a fast and a slow tempo.
    song_map["v_edges_f1_d24"] = vibrato_song(rng, 1, 24, 10, {"range": (0, 127), "tempos": 4,
                                                               "channels": [0, 7, 15]})
    body = kit_lines(rng)
    for name, head in [
        ("k17_vibrato_mod8", ["maxchan 8", "vibrato"]),
        ("k18_vibrato_mtm8_ext", ["modfmt 2", "maxchan 8", "extend", "vibrato"]),
        ("k19_every_mod8_vibrato", ["maxchan 8", "expression", "sustain", "delay", "smartchan", "pan", "bend",
                                    "vibrato"]),
        ("k20_every_mtm12_vibrato", ["modfmt 2", "maxchan 12", "expression", "sustain", "delay", "smartchan",
                                     "pan", "bend", "vibrato"]),
        ("k21_vibrato_mod1_f8", ["maxchan 1", "fract 8", "vibrato", "delay"]),
        ("x07_xm8_vibrato", ["modfmt 3", "maxchan 8", "vibrato"]),
        ("x08_xm16_every_vibrato", ["modfmt 3", "maxchan 16", "expression", "sustain", "delay", "smartchan",
                                    "pan", "bend", "vibrato"]),
    ]:
        cfg_map[name] = "\n".join(["# corpus configuration " + name] + head + body) + "\n"


def generate(dest):
    """Writes inputs under dest and returns (songs, hostile, configs) name lists."""
    rng = Rng(SEED)
    song_map = songs(rng)
    bad_map = hostile(rng)
    cfg_map = configs(rng)
    keyword_inputs(Rng(SEED + 1), song_map, cfg_map)
    xm_inputs(Rng(SEED + 2), cfg_map)
    pan_bend_inputs(Rng(SEED + 3), song_map, cfg_map)
    config_message_inputs(cfg_map)
    reuse_inputs(Rng(SEED + 4), song_map, cfg_map)
    clock_inputs(Rng(SEED + 5), song_map, cfg_map)
    vibrato_inputs(Rng(SEED + 6), song_map, cfg_map)
    for name, data in song_map.items():
        write(os.path.join(dest, "midi", name + ".mid"), data)
    for name, data in bad_map.items():
        write(os.path.join(dest, "midi", name + ".mid"), data)
    write(os.path.join(dest, "midi", "g_gs_drums.mid"), gs_drum_song(Rng(SEED + 4)))
    for name, data in samples().items():
        write(os.path.join(dest, "samples", name), data)
    for name, text in cfg_map.items():
        write(os.path.join(dest, "cfg", name + ".cfg"), text)
    return sorted(song_map), sorted(bad_map), sorted(cfg_map)
