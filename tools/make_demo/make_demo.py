#!/usr/bin/env python3
"""Writes examples/demo.rad, the player's demo tune (RAD version 1).

    tools/make_demo/make_demo.py [OUT]      (default: examples/demo.rad)

A one-minute piece in A minor at 125 beats a minute (speed 6 on the 50 Hz
timer: four lines a beat, sixteen a bar, four bars a pattern). Nine channels:

    0 bass   1 kick   2 snare   3 hi-hat   4-6 chord pad   7 lead   8 bells

It shows what the player does: pitch slides (lead scoops and fall-offs, the
bass riser of the fill, the kick's drop), volume slides (pad swells, fades),
set volume (hi-hat accents, note ends), set speed (a double-time fill and
back) and pattern break (the short fill and the breakdown). The order list
ends with a jump to order 1, so the song loops without its intro.

Standard library only.
"""

import os
import sys

# --- the RAD version-1 format ----------------------------------------------

NOTE_INDEX = {"C#": 1, "Db": 1, "D": 2, "D#": 3, "Eb": 3, "E": 4, "F": 5, "F#": 6, "Gb": 6,
              "G": 7, "G#": 8, "Ab": 8, "A": 9, "A#": 10, "Bb": 10, "B": 11, "C": 12}

# Effect commands.
SLIDE_UP, SLIDE_DOWN, VOL_SLIDE, SET_VOL, BREAK, SET_SPEED = 0x1, 0x2, 0xA, 0xC, 0xD, 0xF


def vol_up(n):
    """Parameter of a volume slide that raises the volume by n (1-49)."""
    return 50 + n


def vol_down(n):
    return n


def pitch(name):
    """'A4' -> (note 1-12, octave). The note C belongs to the octave below:
    the twelve notes of an octave run from C sharp to the C above."""
    letters, octave = name[:-1], int(name[-1])
    n = NOTE_INDEX[letters]
    if n == 12:
        octave -= 1
    if not 0 <= octave <= 7:
        raise ValueError("note out of range: " + name)
    return n, octave


class Instrument:
    """A two-operator FM voice, as the chip's registers see it."""

    def __init__(self, name, mod, car, feedback, additive=False):
        self.name, self.mod, self.car = name, mod, car
        self.feedback, self.additive = feedback, additive

    def bytes(self):
        def reg20(op):
            return ((0x80 if op.get("tremolo") else 0) | (0x40 if op.get("vibrato") else 0) |
                    (0x20 if op.get("sustain") else 0) | (0x10 if op.get("ksr") else 0) | op["mult"])

        def reg40(op):
            return (op.get("ksl", 0) << 6) | op["level"]

        def reg60(op):
            return (op["attack"] << 4) | op["decay"]

        def reg80(op):
            return (op["sustain_level"] << 4) | op["release"]

        m, c = self.mod, self.car
        cm = (self.feedback << 1) | (1 if self.additive else 0)
        # File order: carrier before modulator in each register group.
        return bytes([reg20(c), reg20(m), reg40(c), reg40(m), reg60(c), reg60(m),
                      reg80(c), reg80(m), cm, c.get("wave", 0), m.get("wave", 0)])


def op(mult, level, attack, decay, sustain_level, release, wave=0, **flags):
    d = dict(mult=mult, level=level, attack=attack, decay=decay,
             sustain_level=sustain_level, release=release, wave=wave)
    d.update(flags)
    return d


# --- the instruments -----------------------------------------------------------
# Levels are attenuations (0.75 dB a step); rates run 1 (slow) to 15 (fast).
# Without "sustain" an envelope keeps falling after its decay, so percussive
# sounds and plucked notes end by themselves.

BASS = Instrument(
    "bass",
    # The modulator's quick decay gives the pluck's bright start.
    mod=op(mult=1, level=0x17, attack=15, decay=5, sustain_level=3, release=5, wave=1),
    car=op(mult=1, level=0x02, attack=15, decay=2, sustain_level=2, release=5, ksl=1),
    feedback=5)

KICK = Instrument(
    "kick",
    # Both operators at half the note's frequency; the modulator's short burst
    # is the beater's thump on a low sine.
    mod=op(mult=0, level=0x0C, attack=15, decay=8, sustain_level=15, release=8),
    car=op(mult=0, level=0x00, attack=15, decay=6, sustain_level=8, release=7),
    feedback=2)

SNARE = Instrument(
    "snare",
    # A high, fully fed-back modulator is close to noise.
    mod=op(mult=11, level=0x00, attack=15, decay=7, sustain_level=15, release=7),
    car=op(mult=2, level=0x02, attack=15, decay=7, sustain_level=10, release=8),
    feedback=7)

HIHAT = Instrument(
    "hi-hat",
    mod=op(mult=15, level=0x00, attack=15, decay=9, sustain_level=15, release=9),
    car=op(mult=15, level=0x00, attack=15, decay=9, sustain_level=12, release=9, wave=3),
    feedback=7)
# Fifteen times this note is a sizzle near 11 kHz, well inside the chip's range.
HAT_NOTE = "F#5"

PAD = Instrument(
    "pad",
    # Slow attack, held, a touch of the chip's vibrato; little modulation so
    # that three of them make a soft chord.
    mod=op(mult=1, level=0x1E, attack=5, decay=2, sustain_level=2, release=5, sustain=True, vibrato=True),
    car=op(mult=2, level=0x0E, attack=4, decay=1, sustain_level=1, release=5, sustain=True, vibrato=True),
    feedback=3)

LEAD = Instrument(
    "lead",
    # The modulator swells a little later than the carrier: a brassy edge.
    mod=op(mult=1, level=0x13, attack=10, decay=3, sustain_level=2, release=6, sustain=True),
    car=op(mult=1, level=0x05, attack=13, decay=2, sustain_level=1, release=6, sustain=True, vibrato=True),
    feedback=5)

BELL = Instrument(
    "bells",
    # Modulator four times the carrier: a bright, bell-like pluck.
    mod=op(mult=4, level=0x1B, attack=15, decay=4, sustain_level=4, release=4),
    car=op(mult=1, level=0x03, attack=15, decay=2, sustain_level=5, release=4, ksr=True),
    feedback=1)

INSTRUMENTS = [BASS, KICK, SNARE, HIHAT, PAD, LEAD, BELL]
INST = {ins.name: number for number, ins in enumerate(INSTRUMENTS, start=1)}

CH_BASS, CH_KICK, CH_SNARE, CH_HAT, CH_PAD, CH_LEAD, CH_BELL = 0, 1, 2, 3, 4, 7, 8


class Pattern:
    def __init__(self):
        self.cells = {}  # (line, channel) -> (note, octave, inst, cmd, param)

    def put(self, line, channel, note=None, inst=None, cmd=0, param=0):
        if not (0 <= line < 64 and 0 <= channel < 9):
            raise ValueError("cell out of range")
        old = self.cells.get((line, channel))
        n, o, i = (0, 0, 0)
        if old:
            n, o, i = old[0], old[1], old[2]
            if cmd == 0:
                cmd, param = old[3], old[4]
        if note is not None:
            n, o = pitch(note)
            i = INST[inst]
        if cmd and old and old[3] and (cmd, param) != (old[3], old[4]):
            raise ValueError("two effects in one cell at line %d channel %d" % (line, channel))
        self.cells[(line, channel)] = (n, o, i, cmd, param)

    def effect(self, line, channel, cmd, param):
        self.put(line, channel, cmd=cmd, param=param)

    def bytes(self):
        out = bytearray()
        lines = sorted({line for line, _ in self.cells})
        for li, line in enumerate(lines):
            out.append(line | (0x80 if li == len(lines) - 1 else 0))
            chans = sorted(ch for l, ch in self.cells if l == line)
            for ci, ch in enumerate(chans):
                n, o, i, cmd, param = self.cells[(line, ch)]
                out.append(ch | (0x80 if ci == len(chans) - 1 else 0))
                out.append(n | (o << 4) | (0x80 if i & 0x10 else 0))
                out.append(((i & 0x0F) << 4) | cmd)
                if cmd:
                    out.append(param)
        return bytes(out)


# --- the music ------------------------------------------------------------------

BAR = 16

# Chord voicings for the pad (three voices) and the bass root.
CHORDS = {
    "Am": (["A3", "C4", "E4"], "A2"),
    "F": (["A3", "C4", "F4"], "F2"),
    "C": (["G3", "C4", "E4"], "C3"),
    "G": (["G3", "B3", "D4"], "G2"),
    "Em": (["G3", "B3", "E4"], "E2"),
    "Dm": (["A3", "D4", "F4"], "D2"),
    "E": (["G#3", "B3", "E4"], "E2"),
}

# The bass line of one bar, relative to the root: (line, semitones up).
BASS_RIFF = [(0, 0), (3, 0), (6, 12), (8, 0), (10, 7), (12, 12), (14, 10)]
SEMI = ["C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B"]


def transpose(name, semis):
    letters, octave = name[:-1], int(name[-1])
    idx = SEMI.index(letters) + semis
    return SEMI[idx % 12] + str(octave + idx // 12)


def bass_bar(p, bar, chord, riff=BASS_RIFF):
    root = CHORDS[chord][1]
    for line, semis in riff:
        p.put(bar * BAR + line, CH_BASS, transpose(root, semis), "bass")


def pad_bar(p, bar, chord, volume=None):
    for k, note in enumerate(CHORDS[chord][0]):
        p.put(bar * BAR, CH_PAD + k, note, "pad")
        if volume is not None:
            p.effect(bar * BAR, CH_PAD + k, SET_VOL, volume)


def drums_bar(p, bar, kick=(0, 8, 10), snare=(4, 12), hats=True, kick_drop=True):
    base = bar * BAR
    for line in kick:
        p.put(base + line, CH_KICK, "C3", "kick")
        if kick_drop and line + 1 < BAR and base + line + 1 < 64:
            p.effect(base + line + 1, CH_KICK, SLIDE_DOWN, 40)
    for line in snare:
        p.put(base + line, CH_SNARE, "D4", "snare")
    if hats:
        for line in range(0, BAR, 2):
            p.put(base + line, CH_HAT, HAT_NOTE, "hi-hat")
            # Off-beats loud, on-beats soft.
            p.effect(base + line, CH_HAT, SET_VOL, 60 if line % 4 == 2 else 44)


def melody(p, notes, channel=CH_LEAD, inst="lead"):
    """notes: (line, note or None, effect or None); effect = (cmd, param)."""
    for line, note, fx in notes:
        if note:
            p.put(line, channel, note, inst)
        if fx:
            p.effect(line, channel, fx[0], fx[1])


def scoop(line, target):
    """A note started a semitone low and slid up onto `target` over two lines."""
    return [(line, transpose(target, -1), None), (line + 1, None, (SLIDE_UP, 14)),
            (line + 2, None, (SLIDE_UP, 14))]


def fall_off(line, lines=4, step=18):
    return [(line + k, None, (SLIDE_DOWN, step)) for k in range(lines)]


def fade(line, lines, step, channel_fx=VOL_SLIDE):
    return [(line + k, None, (channel_fx, vol_down(step))) for k in range(lines)]


def arpeggio(p, bar, chord, pattern=(0, 1, 2, 1), step=2, octave_up=12, start=0, volume=None):
    notes = CHORDS[chord][0]
    for k, line in enumerate(range(start, BAR, step)):
        note = transpose(notes[pattern[k % len(pattern)]], octave_up)
        p.put(bar * BAR + line, CH_BELL, note, "bells")
        if volume is not None:
            p.effect(bar * BAR + line, CH_BELL, SET_VOL, volume)


VERSE = ["Am", "F", "C", "G"]
CHORUS = ["F", "G", "Em", "Am"]

MELODY_A = [
    (0, "A4", None), (4, "C5", None), (6, "E5", None), (10, "D5", None), (12, "C5", None),
    (16, "A4", None), (24, "F4", None), (28, "G4", None), (30, "A4", None),
    (32, "G4", None), (36, "E4", None), (38, "G4", None), (40, "C5", None), (44, "B4", None),
    (48, "D5", None),
] + fall_off(56) + [(62, None, (SET_VOL, 0))]

MELODY_A2 = [
    (0, "A4", None), (4, "C5", None), (6, "E5", None), (10, "D5", None), (12, "C5", None),
    (16, "A4", None), (24, "F4", None), (28, "G4", None), (30, "A4", None),
    (32, "G4", None), (36, "E5", None), (40, "D5", None), (42, "C5", None), (44, "B4", None),
    (48, "A4", None),
] + fade(52, 12, 4)

MELODY_B = scoop(0, "C5") + [
    (4, "D5", None)] + scoop(6, "E5") + [(12, "D5", None), (14, "C5", None),
    (16, "D5", None), (24, "B4", None), (28, "G4", None),
    (32, "E5", None), (36, "G5", None), (40, "E5", None), (44, "D5", None),
    (48, "C5", None), (52, "B4", None), (56, "A4", None),
] + fade(58, 6, 6)

MELODY_B2 = scoop(0, "C5") + [
    (4, "D5", None)] + scoop(6, "E5") + [(12, "F5", None), (14, "E5", None),
    (16, "D5", None), (22, "E5", None), (24, "D5", None), (28, "B4", None),
    (32, "E5", None), (36, "G5", None), (40, "A5", None), (44, "G5", None),
] + scoop(48, "E5") + [(54, "D5", None), (56, "E5", None)] + fall_off(60, 4, 24)


def make_intro():
    p = Pattern()
    # Bar 1: the pad swells in from almost nothing, hi-hats quietly.
    pad_bar(p, 0, "Am", volume=6)
    for line in range(1, 15):
        for k in range(3):
            p.effect(line, CH_PAD + k, VOL_SLIDE, vol_up(4))
    pad_bar(p, 1, "F")
    pad_bar(p, 2, "C")
    pad_bar(p, 3, "G")
    for bar in range(4):
        for line in range(0, BAR, 4):
            p.put(bar * BAR + line + 2, CH_HAT, HAT_NOTE, "hi-hat")
            p.effect(bar * BAR + line + 2, CH_HAT, SET_VOL, 44 if bar < 2 else 58)
    # Bars 3 and 4: kick and bass come in, bells answer.
    for bar, chord in ((2, "C"), (3, "G")):
        drums_bar(p, bar, kick=(0, 8), snare=(), hats=False, kick_drop=False)
        bass_bar(p, bar, chord, riff=[(0, 0), (6, 12), (8, 0), (14, 12)])
        arpeggio(p, bar, chord, step=4, volume=52)
    # A snare pick-up into the verse.
    for line in (56, 58, 60, 61, 62, 63):
        p.put(line, CH_SNARE, "D4", "snare")
    return p


def make_verse(lead, bells):
    p = Pattern()
    for bar, chord in enumerate(VERSE):
        pad_bar(p, bar, chord, volume=54)
        bass_bar(p, bar, chord)
        drums_bar(p, bar)
        if bells:
            arpeggio(p, bar, chord, start=2, step=4, volume=50)
    melody(p, lead)
    # Back to normal speed after the double-time fill (no change otherwise).
    # The snare channel has no cell on line 0 of a verse.
    p.effect(0, CH_SNARE, SET_SPEED, 6)
    return p


def make_chorus(lead):
    p = Pattern()
    for bar, chord in enumerate(CHORUS):
        pad_bar(p, bar, chord, volume=58)
        bass_bar(p, bar, chord)
        drums_bar(p, bar, kick=(0, 6, 8, 14))
        arpeggio(p, bar, chord, pattern=(0, 1, 2, 1, 2, 1), step=2, volume=46)
    melody(p, lead)
    return p


def make_fill():
    """One bar in double time (speed 3): a snare roll over a rising bass and
    a swelling G chord; the pattern break ends it after 32 lines."""
    p = Pattern()
    p.effect(0, CH_PAD + 2, SET_SPEED, 3)
    p.put(0, CH_PAD, "G3", "pad")
    p.put(0, CH_PAD + 1, "B3", "pad")
    p.effect(0, CH_PAD, SET_VOL, 12)
    p.effect(0, CH_PAD + 1, SET_VOL, 12)
    for line in range(1, 30):
        p.effect(line, CH_PAD, VOL_SLIDE, vol_up(2))
        p.effect(line, CH_PAD + 1, VOL_SLIDE, vol_up(2))
    p.put(0, CH_BASS, "G2", "bass")
    for line in range(1, 29):
        p.effect(line, CH_BASS, SLIDE_UP, 6)  # G up to the top of its octave
    p.put(0, CH_KICK, "C3", "kick")
    for line in list(range(0, 16, 4)) + list(range(16, 24, 2)) + list(range(24, 32)):
        p.put(line, CH_SNARE, "D4", "snare")
        p.effect(line, CH_SNARE, SET_VOL, 34 + line * 30 // 31)
    p.effect(31, CH_BASS, BREAK, 0)
    return p


def make_breakdown():
    """Three bars of bass, pad, hi-hats and a lone lead; the pattern break
    after line 47 goes back to the loop."""
    p = Pattern()
    for bar, chord in enumerate(["Am", "F", "E"]):
        pad_bar(p, bar, chord, volume=50)
        p.put(bar * BAR, CH_BASS, CHORDS[chord][1], "bass")
        p.put(bar * BAR + 8, CH_BASS, transpose(CHORDS[chord][1], 12), "bass")
        for line in range(2, BAR, 4):
            p.put(bar * BAR + line, CH_HAT, HAT_NOTE, "hi-hat")
            p.effect(bar * BAR + line, CH_HAT, SET_VOL, 48)
    melody(p, [(0, "E5", None)] + fade(4, 10, 3) +
           [(16, "F5", None), (20, "E5", None), (24, "C5", None)] +
           [(32, "B4", None)] + scoop(36, "D5") + [(40, "E5", None)] + fade(42, 5, 6))
    arpeggio(p, 2, "E", pattern=(2, 1, 0, 1), step=2, volume=44)
    for line in (40, 42, 44, 45, 46, 47):
        p.put(line, CH_SNARE, "D4", "snare")
        p.effect(line, CH_SNARE, SET_VOL, 40 + (line - 40) * 3)
    p.effect(47, CH_BASS, BREAK, 0)
    return p


def build():
    patterns = [
        make_intro(),                 # 0
        make_verse(MELODY_A, False),  # 1
        make_verse(MELODY_A2, True),  # 2
        make_chorus(MELODY_B),        # 3
        make_fill(),                  # 4
        make_chorus(MELODY_B2),       # 5
        make_breakdown(),             # 6
    ]
    orders = [0, 1, 2, 3, 4, 1, 2, 5, 6, 0x80 | 1]  # the last entry loops to order 1

    description = b"VOZIVEZIVU demo tune\x01\x01A minute in A minor for nine FM voices.\x01Written for the player's own tests."
    out = bytearray(b"RAD by VOZIVEZIV")  # 16 identification bytes
    out += bytes([0x10, 0x80 | 6])          # version 1; a description; speed 6
    out += description + b"\x00"
    for number, ins in enumerate(INSTRUMENTS, start=1):
        out += bytes([number]) + ins.bytes()
    out += b"\x00"
    out += bytes([len(orders)]) + bytes(orders)
    offsets_at = len(out)
    out += bytes(64)
    for k, p in enumerate(patterns):
        offset = len(out)
        out[offsets_at + 2 * k] = offset & 0xFF
        out[offsets_at + 2 * k + 1] = offset >> 8
        out += p.bytes()
    if len(out) > 0xFFFF:
        raise ValueError("module too big for 16-bit pattern offsets")
    return bytes(out)


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    path = sys.argv[1] if len(sys.argv) > 1 else os.path.join(here, "..", "..", "examples", "demo.rad")
    data = build()
    with open(path, "wb") as f:
        f.write(data)
    print("wrote %s (%d bytes)" % (os.path.normpath(path), len(data)))


if __name__ == "__main__":
    main()
