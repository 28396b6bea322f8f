#!/usr/bin/python3
"""The demo community of scripts/run: its services come up on 127.0.0.1
only, serve a document the launcher accepts, seed the mods, answer status
queries, and are all gone once the demo stops.

Usage: demo_community_test.py WORKDIR
"""

import json
import os
import signal
import socket
import subprocess
import sys
import time
import urllib.request
from pathlib import Path

DEMO = Path(__file__).resolve().parents[2] / "tools" / "demo" / "demo.py"


def fail(text):
    print(f"FAIL: {text}", file=sys.stderr)
    sys.exit(1)


def listening_addresses(pid):
    """Local addresses of the sockets the process listens on (TCP) or is
    bound to (UDP), read from /proc."""
    inodes = set()
    for fd in Path(f"/proc/{pid}/fd").iterdir():
        try:
            target = os.readlink(fd)
        except OSError:
            continue
        if target.startswith("socket:["):
            inodes.add(target[8:-1])
    found = []
    for table, listening_state in (("tcp", "0A"), ("udp", "07"), ("tcp6", "0A"), ("udp6", "07")):
        for line in Path(f"/proc/{pid}/net/{table}").read_text().splitlines()[1:]:
            fields = line.split()
            if fields[9] in inodes and fields[3] == listening_state:
                found.append((table, fields[1]))
    return found


def a2s_info(port):
    request = b"\xff\xff\xff\xffTSource Engine Query\x00"
    with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as s:
        s.settimeout(3)
        s.sendto(request, ("127.0.0.1", port))
        reply = s.recv(1400)
        if reply[4:5] != b"A":
            fail(f"status port {port} answered without a challenge: {reply[:8]!r}")
        s.sendto(request + reply[5:9], ("127.0.0.1", port))
        reply = s.recv(1400)
    if reply[4:5] != b"I":
        fail(f"status port {port} did not answer the challenged request: {reply[:8]!r}")
    return reply[6:].split(b"\0")[0].decode()


def main():
    work = Path(sys.argv[1]).resolve()
    work.mkdir(parents=True, exist_ok=True)
    ready = work / "ready.json"
    if ready.exists():
        ready.unlink()
    demo = subprocess.Popen([sys.executable, str(DEMO), "serve", str(work / "community"), "--ready", str(ready)])
    try:
        deadline = time.monotonic() + 240
        while not ready.exists():
            if demo.poll() is not None:
                fail(f"demo.py serve ended with status {demo.returncode}")
            if time.monotonic() > deadline:
                fail("the demo community did not come up")
            time.sleep(0.2)
        info = json.loads(ready.read_text())
        pids = info["pids"]

        # Every socket of every service is bound to 127.0.0.1 (0100007F).
        for name, pid in pids.items():
            addresses = listening_addresses(pid)
            if not addresses:
                fail(f"{name} listens on nothing")
            for table, address in addresses:
                if not address.startswith("0100007F:"):
                    fail(f"{name} listens on {table} {address}, not on 127.0.0.1")

        http = info["ports"]["http"]
        document = json.loads(urllib.request.urlopen(f"http://127.0.0.1:{http}/metadata.json", timeout=5).read())
        folders = [m["foldername"] for m in document["mods"]]
        for server in document["servers"]:
            folders += [m["foldername"] for m in server["mods"]]
            name = a2s_info(int(server["port"]) + 1)
            if name != server["name"]:
                fail(f"status port of {server['name']} reports {name}")
        if sorted(set(folders)) != ["@ZV_Core", "@ZV_Music", "@ZV_Terrain"]:
            fail(f"unexpected mods {folders}")
        for folder in set(folders):
            torrent = urllib.request.urlopen(
                f"http://127.0.0.1:{http}/torrents/{folder}-2026-11-28_1795888800.torrent", timeout=5).read()
            if not torrent.startswith(b"d"):
                fail(f"the torrent of {folder} is not bencoded")
    finally:
        demo.send_signal(signal.SIGTERM)
        status = demo.wait(timeout=30)

    if status != 0:
        fail(f"demo.py serve ended with status {status} after SIGTERM")
    for name, pid in pids.items():
        try:
            state = Path(f"/proc/{pid}/stat").read_text().split()[2]
        except FileNotFoundError:
            continue
        if state != "Z":
            fail(f"{name} (PID {pid}) is still running after the demo stopped")
    print("demo community: services on 127.0.0.1, document, torrents, status ports, clean stop")


if __name__ == "__main__":
    main()
