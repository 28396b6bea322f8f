#!/usr/bin/python3
"""The demo community of scripts/run: its services come up on 127.0.0.1
only, serve a document the launcher accepts, seed the mods, answer status
queries, and are all gone once the demo stops. Given the build directory,
the installed launcher also runs against it on a private X server: the
window is saved while it checks (BUILD/artifacts/demo_checking.png), and the
server list's status query must find every demo server up.

Usage: demo_community_test.py WORKDIR [BUILD]
"""

import json
import os
import shutil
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


def hold(pid, held):
    """Stops (SIGSTOP) or resumes a service and its children (nginx serves
    from its workers)."""
    children = Path(f"/proc/{pid}/task/{pid}/children").read_text().split()
    for each in [pid] + [int(c) for c in children]:
        os.kill(each, signal.SIGSTOP if held else signal.SIGCONT)


def wait_until(predicate, seconds, what):
    deadline = time.monotonic() + seconds
    while not predicate():
        if time.monotonic() > deadline:
            fail(what)
        time.sleep(0.2)


def launcher_while_checking(build, work, info):
    """Runs the installed launcher against the demo on a private X server;
    saves the window while the master server holds the document back, then
    lets the check and the status query finish and closes the launcher."""
    bundle = work / "bundle"
    subprocess.run(["cmake", "--install", str(build), "--prefix", str(bundle)], check=True,
                   stdout=subprocess.DEVNULL)
    (bundle / "devmode.conf").write_text(json.dumps(info["devmode"], indent=4) + "\n")
    player = work / "player"
    shutil.rmtree(player, ignore_errors=True)
    artifacts = build / "artifacts"
    artifacts.mkdir(parents=True, exist_ok=True)
    shot = artifacts / "demo_checking.png"
    if shot.exists():
        shot.unlink()

    read_end, write_end = os.pipe()
    xvfb = subprocess.Popen(["Xvfb", "-displayfd", str(write_end), "-nolisten", "tcp", "-screen", "0", "1000x666x24"],
                            pass_fds=(write_end,), stderr=subprocess.DEVNULL)
    os.close(write_end)
    with os.fdopen(read_end) as f:
        display = ":" + f.readline().strip()
    launcher = None
    nginx = info["pids"]["nginx"]
    try:
        env = dict(os.environ, DISPLAY=display, LOCALAPPDATA=str(player), QT_QPA_PLATFORM="xcb")
        hold(nginx, True)
        launcher = subprocess.Popen([str(bundle / "ZV_Launcher")], env=env, stdout=subprocess.DEVNULL,
                                    stderr=subprocess.DEVNULL)
        wait_until(lambda: subprocess.run(["xdotool", "search", "--onlyvisible", "--name", "."], env=env,
                                          stdout=subprocess.DEVNULL).returncode == 0,
                   60, "the launcher window did not appear")
        logs = lambda: "".join(p.read_text(errors="replace") for p in player.glob("*/logs/*.txt"))
        wait_until(lambda: "download_description spawning" in logs(), 60, "the launcher did not start its check")
        time.sleep(2)
        if "checkmods" in logs():
            fail("the check went on while the master server was held")
        subprocess.run(["import", "-window", "root", str(shot)], env=env, check=True)
        colours = subprocess.run(["convert", str(shot), "-format", "%k", "info:"], capture_output=True,
                                 text=True).stdout.strip()
        if launcher.poll() is not None or not colours.isdigit() or int(colours) < 100:
            fail(f"no launcher window in the screenshot ({colours} colours)")

        # The check ends, and the status query finds the three demo servers up.
        hold(nginx, False)
        wait_until(lambda: logs().count("query_servers: Players: ") >= 3 and "Para: query_servers joined" in logs(),
                   60, "the server list's status query did not finish")
        if any("query_server: [" in line and "Exception encountered" in line for line in logs().splitlines()):
            fail("a demo server did not answer the status query")
    finally:
        hold(nginx, False)
        if launcher is not None:
            launcher.terminate()
            launcher.wait(timeout=30)
        xvfb.terminate()
        xvfb.wait(timeout=30)
    # No task child of the launcher is left.
    exe = str((bundle / "ZV_Launcher").resolve())
    def children_left():
        left = []
        for proc in Path("/proc").iterdir():
            try:
                if proc.name.isdigit() and os.readlink(proc / "exe") == exe:
                    left.append(proc.name)
            except OSError:
                pass
        return left
    wait_until(lambda: not children_left(), 30, "task children of the launcher are still running")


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
        if len(sys.argv) > 2:
            launcher_while_checking(Path(sys.argv[2]).resolve(), work, info)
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
    print("demo community: services on 127.0.0.1, document, torrents, status ports, clean stop" +
          (", launcher checking and querying" if len(sys.argv) > 2 else ""))


if __name__ == "__main__":
    main()
