#!/usr/bin/python3
"""A stand-in game server's status port: answers A2S_INFO over UDP.

It speaks the Source query protocol as current Arma 3 servers do: a request
without the right challenge number gets S2C_CHALLENGE (0x41) with a
challenge, and the request repeated with that challenge appended gets the
A2S_INFO reply (0x49) with the server's name, map, player counts and the
extra data fields (game port, keywords, game id).

  a2s_server.py --port QUERY_PORT --name NAME --map MAP --players N --max N
                [--game-port P] [--password]

Listens on 127.0.0.1 only, until SIGTERM or SIGINT.
"""

import argparse
import os
import signal
import socket
import struct
import sys

HEADER = b"\xff\xff\xff\xff"
INFO_REQUEST = HEADER + b"TSource Engine Query\x00"
ARMA3_APP_ID = 107410


def cstring(text):
    return text.encode("utf-8") + b"\x00"


def info_reply(args):
    game_port = args.game_port if args.game_port is not None else args.port - 1
    reply = bytearray(HEADER + b"I")
    reply += bytes([17])  # protocol version
    reply += cstring(args.name) + cstring(args.map) + cstring("Arma3") + cstring("Arma 3")
    reply += struct.pack("<H", ARMA3_APP_ID & 0xFFFF)
    reply += bytes([args.players, args.max, 0])  # players, max players, bots
    reply += b"d" + b"l"  # dedicated, Linux
    reply += bytes([1 if args.password else 0, 0])  # visibility, VAC
    reply += cstring("2.18.152302")
    reply += bytes([0x80 | 0x20 | 0x01])  # extra data: port, keywords, game id
    reply += struct.pack("<H", game_port)
    reply += cstring("bt,r218,n0,s1,i2,mf,lf,vt,dt,ttdm,g65545,hd12ab34cd,f0,c0-52,pw,e0,j0,k0,")
    reply += struct.pack("<Q", ARMA3_APP_ID)
    return bytes(reply)


def serve(args):
    sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    sock.bind(("127.0.0.1", args.port))
    sock.settimeout(0.5)
    stop = []
    signal.signal(signal.SIGTERM, lambda *_: stop.append(1))
    signal.signal(signal.SIGINT, lambda *_: stop.append(1))
    challenges = {}
    reply = info_reply(args)
    while not stop:
        try:
            data, peer = sock.recvfrom(1400)
        except socket.timeout:
            continue
        except InterruptedError:
            continue
        if not data.startswith(INFO_REQUEST):
            continue
        given = data[len(INFO_REQUEST):]
        expected = challenges.get(peer)
        if expected is not None and given == expected:
            sock.sendto(reply, peer)
            continue
        challenge = os.urandom(4)
        challenges[peer] = challenge
        if len(challenges) > 1024:
            challenges.clear()
            challenges[peer] = challenge
        sock.sendto(HEADER + b"A" + challenge, peer)
    sock.close()


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--port", type=int, required=True)
    parser.add_argument("--name", required=True)
    parser.add_argument("--map", default="Altis")
    parser.add_argument("--players", type=int, default=0)
    parser.add_argument("--max", type=int, default=64)
    parser.add_argument("--game-port", type=int)
    parser.add_argument("--password", action="store_true")
    serve(parser.parse_args())


if __name__ == "__main__":
    sys.exit(main())
