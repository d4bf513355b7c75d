"""A collected folder as velm-collect keeps it, written and read for the page's tests:
FOLDER/STATION/Ions_YYYY-MM.dat (16-byte records: OLE date, Ion+ and Ion- in
hundredths), Ions_YYYY-MM.seq (8-byte seqs) and station.txt (key=value)."""

import os
import struct
import time

REC = struct.Struct("<dii")
SEQ = struct.Struct("<q")
DAY_MS = 86400000
OLE_EPOCH_DAYS = 25569


def ole_from_ms(ms):
    return ms / DAY_MS + OLE_EPOCH_DAYS


def ms_from_ole(ole):
    return round((ole - OLE_EPOCH_DAYS) * DAY_MS)


def offset_ms(text):
    sign = -1 if text.startswith("-") else 1
    hours, minutes = text[1:].split(":")
    return sign * (int(hours) * 60 + int(minutes)) * 60000


def iso_utc(ms):
    return time.strftime("%Y-%m-%dT%H:%M:%SZ", time.gmtime(ms / 1000))


def month_of(local_ms):
    return time.strftime("%Y-%m", time.gmtime(local_ms / 1000))


def append_records(folder, station, rows):
    """rows: (local ms, seq, plus hundredths, minus hundredths), in order."""
    path = os.path.join(folder, station)
    os.makedirs(path, exist_ok=True)
    for t, seq, plus, minus in rows:
        base = os.path.join(path, "Ions_" + month_of(t))
        with open(base + ".dat", "ab") as dat, open(base + ".seq", "ab") as seqf:
            dat.write(REC.pack(ole_from_ms(t), plus, minus))
            seqf.write(SEQ.pack(seq))


def write_station_txt(folder, station, values):
    path = os.path.join(folder, station, "station.txt")
    with open(path + ".new", "w") as f:
        f.writelines(f"{k}={v}\n" for k, v in values.items())
    os.replace(path + ".new", path)


def read_station_txt(folder, station):
    values = {}
    try:
        with open(os.path.join(folder, station, "station.txt")) as f:
            for line in f:
                key, sep, value = line.rstrip("\n").partition("=")
                if sep:
                    values[key] = value
    except FileNotFoundError:
        pass
    return values


def read_records(folder, station):
    """Every record of the station, month after month: (local ms, seq, plus, minus, raw)."""
    path = os.path.join(folder, station)
    out = []
    for name in sorted(os.listdir(path)):
        if not (name.startswith("Ions_") and name.endswith(".dat")):
            continue
        with open(os.path.join(path, name), "rb") as f:
            data = f.read()
        try:
            with open(os.path.join(path, name[:-4] + ".seq"), "rb") as f:
                seqs = f.read()
        except FileNotFoundError:
            seqs = b""
        for i in range(len(data) // REC.size):
            raw = data[i * REC.size:(i + 1) * REC.size]
            ole, plus, minus = REC.unpack(raw)
            seq = SEQ.unpack_from(seqs, i * SEQ.size)[0] if len(seqs) >= (i + 1) * SEQ.size else -1
            out.append((ms_from_ole(ole), seq, plus, minus, raw))
    return out


def stations(folder):
    return sorted(n for n in os.listdir(folder) if os.path.isdir(os.path.join(folder, n)))
