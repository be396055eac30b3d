#!/usr/bin/env python3
"""An independent peer for the track share tests, written from the frame
layout with the standard library only: a fake mule that serves files from a
folder, a fake engine that fetches one file and reports what arrived, or a
mule's mix display that reads the engine's texts with Python's own JSON
reader and sends actions back."""

import argparse
import hashlib
import json
import os
import socket
import struct
import sys


def send_frame(sock, kind, payload=b""):
    sock.sendall(struct.pack("<IB", len(payload) + 1, kind) + payload)


def recv_exact(sock, count):
    data = b""
    while len(data) < count:
        piece = sock.recv(count - len(data))
        if not piece:
            raise EOFError
        data += piece
    return data


def read_frame(sock):
    (length,) = struct.unpack("<I", recv_exact(sock, 4))
    body = recv_exact(sock, length)
    return body[0], body[1:]


def string(text):
    data = text.encode()[:2048]
    return struct.pack("<H", len(data)) + data


def read_string(payload, at):
    (count,) = struct.unpack_from("<H", payload, at)
    return payload[at + 2:at + 2 + count].decode(), at + 2 + count


def mule(args):
    sock = socket.create_connection(("127.0.0.1", args.port))
    send_frame(sock, 1, b"\x01" + string(args.code) + string("python-mule") + string("Python") + b"\x00")
    kind, payload = read_frame(sock)
    if kind != 2:
        print("refused", payload[0] if payload else 0)
        return
    send_frame(sock, 4, struct.pack("<H", 1) + string("stick") + string("Python stick"))
    send_frame(sock, 5, string("stick") + struct.pack("<I", 3) + b"pdb")
    while True:
        try:
            kind, payload = read_frame(sock)
        except (EOFError, ConnectionError):
            return
        if kind != 6:
            continue
        key, at = read_string(payload, 0)
        path, _ = read_string(payload, at)
        try:
            with open(os.path.join(args.root, path.lstrip("/")), "rb") as f:
                data = f.read()
        except OSError:
            send_frame(sock, 10, string("no such file"))
            continue
        send_frame(sock, 7, string(key) + string(path) + b"\x00" * 8)
        sent = 0
        while sent < len(data):
            piece = data[sent:sent + args.chunk]
            if args.drop_after is not None and sent + len(piece) > args.drop_after:
                sock.close()
                print("dropped", path)
                return
            send_frame(sock, 8, struct.pack("<I", len(piece)) + piece)
            sent += len(piece)
        send_frame(sock, 9, string(key) + string(path))
        print("served", path, flush=True)


def engine(args):
    listener = socket.socket()
    listener.bind(("127.0.0.1", 0))
    listener.listen(1)
    with open(args.port_file + ".part", "w") as f:
        f.write(str(listener.getsockname()[1]))
    os.rename(args.port_file + ".part", args.port_file)
    listener.settimeout(10)
    sock, _ = listener.accept()
    sock.settimeout(10)
    kind, payload = read_frame(sock)
    code, _ = read_string(payload, 1)
    if kind != 1 or code != args.code:
        send_frame(sock, 3, b"\x01")
        print("refused")
        return
    if args.no_accept:
        send_frame(sock, 6, string("stick") + string(args.get))
        sock.settimeout(1)
        try:
            data = sock.recv(65536)
            print("after no accept:", f"{len(data)} bytes" if data else "closed")
        except socket.timeout:
            print("after no accept: nothing")
        return
    send_frame(sock, 2)
    kind, payload = read_frame(sock)
    (count,) = struct.unpack_from("<H", payload, 0)
    for _ in range(count):
        read_frame(sock)
    send_frame(sock, 6, string("stick") + string(args.get))
    chunks = []
    digest = hashlib.sha256()
    while True:
        kind, payload = read_frame(sock)
        if kind == 8:
            (length,) = struct.unpack_from("<I", payload, 0)
            chunks.append(length)
            digest.update(payload[4:4 + length])
        elif kind == 9:
            print("chunks:", ",".join(str(c) for c in chunks))
            print("sha256:", digest.hexdigest())
            return
        elif kind == 10:
            text, _ = read_string(payload, 0)
            print("error:", text)
            return


def hello(args, mode):
    sock = socket.create_connection(("127.0.0.1", args.port))
    sock.settimeout(10)
    send_frame(sock, 1, b"\x01" + string(args.code) + string("python-mule") + string("Python") + bytes([mode]))
    kind, payload = read_frame(sock)
    return sock, kind, payload


def display(args):
    share, kind, _ = hello(args, 0)
    if kind != 2:
        print("share refused")
        return
    send_frame(share, 4, struct.pack("<H", 0))
    sock, kind, payload = hello(args, 1)
    if kind != 2:
        print("display refused", payload[0] if payload else 0)
        return
    seen = set()
    while seen != {11, 12, 14}:
        kind, payload = read_frame(sock)
        seen.add(kind)
        if kind == 11:
            state = json.loads(payload.decode())
            print("state", state["t"], len(state["decks"]), flush=True)
        elif kind == 14:
            listing = json.loads(payload.decode())
            print("browse", listing["t"], len(listing["rows"]), listing["actions"], flush=True)
        elif kind == 12:
            deck, track, count, wave_kind, _ = struct.unpack_from("<iiiIf", payload, 0)
            print("wave", deck, track, count, wave_kind, len(payload) == 20 + 4 * count, flush=True)
    for text in args.action:
        send_frame(sock, 13, text.encode())
    print("sent", len(args.action), flush=True)
    try:
        read_frame(sock)
    except (EOFError, ConnectionError, socket.timeout):
        pass


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("role", choices=["mule", "engine", "display"])
    parser.add_argument("--port", type=int)
    parser.add_argument("--port-file")
    parser.add_argument("--code", default="4821")
    parser.add_argument("--root", default=".")
    parser.add_argument("--chunk", type=int, default=100000)
    parser.add_argument("--drop-after", type=int)
    parser.add_argument("--get", default="/Contents/track.bin")
    parser.add_argument("--no-accept", action="store_true")
    parser.add_argument("--action", action="append", default=[])
    args = parser.parse_args()
    {"mule": mule, "engine": engine, "display": display}[args.role](args)


if __name__ == "__main__":
    sys.exit(main())
