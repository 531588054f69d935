"""Stream packets as a sender of the product family makes them: "AUD0" stereo and "TALK" mono, plain or
sealed with XChaCha20-Poly1305 (PyNaCl) under a key derived from the stream code with BLAKE2b."""
import ctypes
import os
import signal
import struct
import sys

import nacl.bindings
import nacl.encoding
import nacl.hash

HEADER = struct.Struct("<4sBBBBIIHH")


def end_with_parent():
    """Test peers end with the process that started them, so a test killed at its time-out leaves none behind."""
    pr_set_pdeathsig = 1
    ctypes.CDLL(None, use_errno=True).prctl(pr_set_pdeathsig, signal.SIGTERM)
    if os.getppid() == 1:
        sys.exit(0)


def derive_key(code):
    return nacl.hash.blake2b(code.encode("utf-8"), digest_size=32, encoder=nacl.encoding.RawEncoder)


def seal(key, header, plain):
    nonce = os.urandom(24)
    combined = nacl.bindings.crypto_aead_xchacha20poly1305_ietf_encrypt(plain, header, nonce, key)
    return nonce + combined[-16:] + combined[:-16]


def header(magic, channels, rate, sequence, frames, sealed, version=1, reserved=0):
    return HEADER.pack(magic, version, channels, reserved, 1 if sealed else 0, rate, sequence, frames, 0)


def programme_samples(sequence, frames):
    """Left is a ramp that encodes the frame's place in the stream; right is its negative."""
    values = []
    for i in range(frames):
        v = ((sequence * frames + i) % 997 + 1) / 1000.0
        values += [v, -v]
    return struct.pack("<%df" % len(values), *values)


def talkback_samples(frames, value=0.25):
    return struct.pack("<%df" % frames, *([value] * frames))


def audio_packet(key, rate, sequence, frames):
    h = header(b"AUD0", 2, rate, sequence, frames, key is not None)
    plain = programme_samples(sequence, frames)
    return h + (seal(key, h, plain) if key is not None else plain)


def talk_packet(key, frames, value=0.25):
    h = header(b"TALK", 1, 0, 0, frames, key is not None)
    plain = talkback_samples(frames, value)
    return h + (seal(key, h, plain) if key is not None else plain)


