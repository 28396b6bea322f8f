#!/usr/bin/python3
"""A demo community on 127.0.0.1: a master server, a tracker and a seeder.

The community's data is generated deterministically (nothing is downloaded):
three mods that look like real ones (addons/*.pbo with their signatures,
keys/*.bikey, mod.cpp), one of them optional, about 150 MB in all; their v1
torrents with tracker and web-seed addresses; metadata.json with two servers
and a "Vanilla" entry, each with a status port answering A2S_INFO;
news.md and a background picture.

Commands:
  generate ROOT           make the data once (kept while this script is
                          unchanged)
  serve ROOT --ready F    start nginx, opentracker, one aria2c seeder per
                          mod and the game servers' status ports, write
                          their ports and PIDs as JSON to F, run
                          until SIGTERM or SIGINT, then stop them all
  run ROOT BUNDLE PLAYER -- LAUNCHER...
                          serve, write BUNDLE/devmode.conf pointing at the
                          community, start the launcher with PLAYER as its
                          per-user directory and stop everything when it ends

Every service listens on 127.0.0.1 only, on ports that are free; a later run
takes the same ports again when they are still free, so that the torrents and
the player's state stay valid.
"""

import argparse
import hashlib
import json
import os
import random
import shutil
import signal
import socket
import struct
import subprocess
import sys
import time
import zlib
from pathlib import Path

# Bump when the generated data changes, so that cached communities are rebuilt.
DATA_VERSION = 1

TIMESTAMP = "2026-11-28_1795888800"
MIB = 1024 * 1024

# Each mod: folder, display name, optional flag, and its files with sizes.
MODS = [
    {
        "foldername": "@ZV_Core",
        "full_name": "Zorvane Core",
        "version": "3.4.1",
        "optional": False,
        "pbos": [("zv_core_main", 44 * MIB), ("zv_core_ui", 14 * MIB), ("zv_core_sounds", 10 * MIB)],
    },
    {
        "foldername": "@ZV_Terrain",
        "full_name": "Zorvane Terrain: Kalvessa",
        "version": "1.2",
        "optional": False,
        "pbos": [("zv_kalvessa", 48 * MIB), ("zv_kalvessa_data", 14 * MIB)],
    },
    {
        "foldername": "@ZV_Music",
        "full_name": "Zorvane Music Pack",
        "version": "0.9",
        "optional": True,
        "pbos": [("zv_music", 20 * MIB)],
    },
]

# Each server: name, map and players its status port reports, and its mods.
SERVERS = [
    {"name": "Zorvane | Operations", "map": "Kalvessa", "players": 47, "max": 80,
     "mods": ["@ZV_Terrain", "@ZV_Music"]},
    {"name": "Zorvane | Training", "map": "Stratis", "players": 6, "max": 40, "mods": ["@ZV_Terrain"]},
    {"name": "Vanilla", "map": "Altis", "players": 0, "max": 64, "mods": []},
]
BASE_MODS = ["@ZV_Core"]


def log(text):
    print(f"demo: {text}", file=sys.stderr, flush=True)


# --------------------------------------------------------------------------
# Data generation


def pbo(prefix, size, rng):
    """A PBO archive of about `size` bytes: header with a product entry, a
    few entries of random content, and the SHA-1 trailer."""
    names = ["config.bin", "model.p3d", "texture_co.paa", "texture_nohq.paa", "sound.ogg"]
    weights = [1, 30, 40, 20, 9]
    total = sum(weights)
    sizes = [max(1, size * w // total) for w in weights]
    stamp = 1795888800
    header = bytearray()
    header += b"\0" + struct.pack("<5I", 0x56657273, 0, 0, 0, 0)
    header += b"prefix\0" + prefix.encode() + b"\0" + b"product\0zorvane\0" + b"\0"
    for name, n in zip(names, sizes):
        header += f"{prefix}\\{name}".encode() + b"\0" + struct.pack("<5I", 0, n, 0, stamp, n)
    header += b"\0" + struct.pack("<5I", 0, 0, 0, 0, 0)
    body = bytes(header) + b"".join(rng.randbytes(n) for n in sizes)
    return body + b"\0" + hashlib.sha1(body).digest()


def png(width, height):
    """A dark blue-grey background with soft diagonal bands."""
    rows = []
    for y in range(height):
        row = bytearray(b"\0")
        for x in range(width):
            band = ((x + 2 * y) // 90) % 2
            shade = 18 + (y * 30) // height + band * 6
            row += bytes((shade, shade + 10, shade + 26))
        rows.append(bytes(row))
    raw = zlib.compress(b"".join(rows), 9)

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))

    ihdr = struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0)
    return b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", ihdr) + chunk(b"IDAT", raw) + chunk(b"IEND", b"")


def write_mod(base, mod):
    rng = random.Random(mod["foldername"])
    root = base / mod["foldername"]
    (root / "addons").mkdir(parents=True)
    (root / "keys").mkdir()
    key = b"\x06\x02\0\0\0\x24\0\0RSA1" + rng.randbytes(144)
    (root / "keys" / "zorvane.bikey").write_bytes(b"zorvane\0" + key)
    for name, size in mod["pbos"]:
        data = pbo(name, size, rng)
        (root / "addons" / f"{name}.pbo").write_bytes(data)
        signature = b"zorvane\0" + rng.randbytes(276)
        (root / "addons" / f"{name}.pbo.zorvane.bisign").write_bytes(signature)
    (root / "mod.cpp").write_text(
        f'name = "{mod["full_name"]}";\n'
        f'author = "Zorvane community";\n'
        f'version = "{mod["version"]}";\n'
        'overview = "Part of the Zorvane demo community.";\n'
    )


def metadata(ports):
    by_folder = {m["foldername"]: m for m in MODS}

    def entry(folder):
        m = by_folder[folder]
        e = {"foldername": folder, "torrent-timestamp": TIMESTAMP, "full_name": m["full_name"], "version": m["version"]}
        if m["optional"]:
            e["optional"] = True
        return e

    servers = []
    for i, s in enumerate(SERVERS):
        servers.append(
            {
                "name": s["name"],
                "ip": "127.0.0.1",
                # The status port is the game port plus one.
                "port": str(ports[f"query{i}"] - 1),
                "battleye": s["name"] != "Vanilla",
                "mods": [entry(f) for f in s["mods"]],
            }
        )
        if s["name"] == "Zorvane | Training":
            servers[-1]["background"] = f"http://127.0.0.1:{ports['http']}/images/background.png"
    return {
        "protocol": "1.0",
        "refresh": 600,
        "teamspeak": "127.0.0.1:9987",
        "battleye": True,
        "mods": [entry(f) for f in BASE_MODS],
        "servers": servers,
    }


NEWS = """# Welcome to the Zorvane demo community

This community runs on your own machine: the master server, the tracker and
the seeder all listen on 127.0.0.1.

- **Operations** needs the Kalvessa terrain; the music pack is optional.
- **Training** needs the terrain only.
- **Vanilla** needs no mods at all.

Press INSTALL to download the mods over BitTorrent.
"""


def stamp_of():
    return {"data_version": DATA_VERSION, "script": hashlib.sha256(Path(__file__).read_bytes()).hexdigest()}


def generate(root):
    """Makes ROOT/data (the seeder's copy) and ROOT/www (the master server's
    files) unless they are already there for this version of the script."""
    stamp_file = root / "generated.json"
    if stamp_file.exists():
        try:
            if json.loads(stamp_file.read_text()) == stamp_of():
                return
        except ValueError:
            pass
    log(f"generating the demo community in {root}")
    for sub in ("data", "www", "ports.json", "generated.json"):
        p = root / sub
        if p.is_dir():
            shutil.rmtree(p)
        elif p.exists():
            p.unlink()
    mods = root / "data" / "mods"
    mods.mkdir(parents=True)
    for mod in MODS:
        write_mod(mods, mod)
    www = root / "www"
    (www / "torrents").mkdir(parents=True)
    (www / "images").mkdir()
    (www / "mods").symlink_to(mods)
    (www / "news.md").write_text(NEWS)
    (www / "images" / "background.png").write_bytes(png(1000, 666))
    stamp_file.write_text(json.dumps(stamp_of()))


def bdecode_info_span(data):
    """The byte range of the "info" dictionary in a bencoded torrent."""

    def skip(i):
        c = data[i : i + 1]
        if c == b"i":
            return data.index(b"e", i) + 1
        if c in (b"l", b"d"):
            i += 1
            while data[i : i + 1] != b"e":
                i = skip(i)
            return i + 1
        colon = data.index(b":", i)
        return colon + 1 + int(data[i:colon])

    i = 1
    while data[i : i + 1] != b"e":
        key_end = skip(i)
        key = data[data.index(b":", i) + 1 : key_end]
        value_end = skip(key_end)
        if key == b"info":
            return key_end, value_end
        i = value_end
    raise ValueError("no info dictionary")


def make_torrents(root, ports):
    """Writes the torrents for these tracker and web-seed ports, the
    tracker's whitelist and metadata.json (its background address names the
    master server's port). The info-hashes do not depend on the ports."""
    recorded = root / "ports.json"
    wanted = {k: v for k, v in ports.items() if not k.startswith("seed")}
    if recorded.exists() and json.loads(recorded.read_text()) == wanted:
        return
    torrents = root / "www" / "torrents"
    hashes = []
    for mod in MODS:
        out = torrents / f"{mod['foldername']}-{TIMESTAMP}.torrent"
        if out.exists():
            out.unlink()
        subprocess.run(
            [
                "mktorrent", "-d", "-l", "20",
                "-a", f"http://127.0.0.1:{ports['tracker']}/announce",
                "-w", f"http://127.0.0.1:{ports['http']}/mods/",
                "-o", str(out), str(root / "data" / "mods" / mod["foldername"]),
            ],
            check=True,
            stdout=subprocess.DEVNULL,
        )
        data = out.read_bytes()
        start, end = bdecode_info_span(data)
        hashes.append(hashlib.sha1(data[start:end]).hexdigest())
    tracker = root / "tracker"
    tracker.mkdir(exist_ok=True)
    (tracker / "whitelist.txt").write_text("\n".join(hashes) + "\n")
    www = root / "www"
    (www / "metadata.json").write_text(json.dumps(metadata(ports), indent=4) + "\n")
    recorded.write_text(json.dumps(wanted))


# --------------------------------------------------------------------------
# Services


def port_is_free(port, kind=socket.SOCK_STREAM):
    with socket.socket(socket.AF_INET, kind) as s:
        try:
            s.bind(("127.0.0.1", port))
            return True
        except OSError:
            return False


def free_port(taken, kind=socket.SOCK_STREAM):
    while True:
        with socket.socket(socket.AF_INET, kind) as s:
            s.bind(("127.0.0.1", 0))
            port = s.getsockname()[1]
        if port not in taken and port > 1024:
            return port


def choose_ports(root):
    """The ports of the last run where they are all still free, else new ones."""
    names = ["http", "tracker"] + [f"seed{i}" for i in range(len(MODS))] + [f"query{i}" for i in range(len(SERVERS))]
    previous = {}
    state = root / "last_ports.json"
    if state.exists():
        try:
            previous = json.loads(state.read_text())
        except ValueError:
            previous = {}
    ports = {}
    for name in names:
        kind = socket.SOCK_DGRAM if name.startswith("query") else socket.SOCK_STREAM
        port = previous.get(name)
        if not isinstance(port, int) or port in ports.values() or not port_is_free(port, kind):
            port = free_port(set(ports.values()), kind)
        ports[name] = port
    state.write_text(json.dumps(ports))
    return ports


def answers(port, udp):
    if not udp:
        with socket.socket() as s:
            s.settimeout(0.2)
            return s.connect_ex(("127.0.0.1", port)) == 0
    with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as s:
        s.settimeout(0.2)
        s.sendto(b"\xff\xff\xff\xffTSource Engine Query\x00", ("127.0.0.1", port))
        try:
            return s.recv(1400).startswith(b"\xff\xff\xff\xff")
        except OSError:
            return False


def wait_for_port(port, process, name, udp=False, timeout=60.0):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if process.poll() is not None:
            raise RuntimeError(f"{name} ended at start with status {process.returncode}")
        if answers(port, udp):
            return
        time.sleep(0.1)
    raise RuntimeError(f"{name} does not answer on 127.0.0.1:{port}")


def end_with_parent():
    """Asks the kernel to send SIGTERM to this process when its parent ends,
    even by SIGKILL, so that no service outlives the one who started it."""
    try:
        import ctypes

        libc = ctypes.CDLL(None, use_errno=True)
        libc.prctl(1, signal.SIGTERM, 0, 0, 0)  # PR_SET_PDEATHSIG
    except (OSError, AttributeError):
        pass


class Services:
    def __init__(self, root):
        self.root = root
        self.processes = []

    def start(self, name, argv, port, udp=False, **kwargs):
        logs = self.root / "logs"
        logs.mkdir(exist_ok=True)
        out = open(logs / f"{name}.log", "ab")
        process = subprocess.Popen(argv, stdout=out, stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL,
                                   preexec_fn=end_with_parent, **kwargs)
        out.close()
        self.processes.append((name, process))
        wait_for_port(port, process, name, udp)
        return process

    def up(self, ports):
        root = self.root
        nginx = root / "nginx"
        for sub in ("logs", "tmp"):
            (nginx / sub).mkdir(parents=True, exist_ok=True)
        user = "user root;\n" if os.geteuid() == 0 else ""
        conf = (
            "daemon off;\nworker_processes 1;\n" + user + f"pid {nginx}/nginx.pid;\n"
            f"error_log {nginx}/logs/error.log;\n"
            "events { worker_connections 256; }\n"
            "http {\n"
            f"  access_log {nginx}/logs/access.log;\n"
            + "".join(f"  {t}_temp_path {nginx}/tmp/{t};\n" for t in ("client_body", "proxy", "fastcgi", "uwsgi", "scgi"))
            + "  types { application/json json; application/x-bittorrent torrent; text/markdown md;"
            " image/png png; }\n"
            "  default_type application/octet-stream;\n"
            "  server {\n"
            f"    listen 127.0.0.1:{ports['http']};\n"
            f"    location / {{ root {root / 'www'}; }}\n"
            "  }\n}\n"
        )
        (nginx / "nginx.conf").write_text(conf)
        self.start(
            "nginx",
            ["nginx", "-c", str(nginx / "nginx.conf"), "-p", f"{nginx}/", "-e", str(nginx / "logs" / "error.log")],
            ports["http"],
        )
        tracker = root / "tracker"
        self.start(
            "opentracker",
            ["opentracker", "-i", "127.0.0.1", "-p", str(ports["tracker"]), "-P", str(ports["tracker"]),
             "-d", str(tracker), "-w", "whitelist.txt"],
            ports["tracker"],
        )
        for i, mod in enumerate(MODS):
            torrent = root / "www" / "torrents" / f"{mod['foldername']}-{TIMESTAMP}.torrent"
            self.start(
                f"seed-{mod['foldername']}",
                ["aria2c", "--enable-dht=false", "--enable-dht6=false", "--bt-enable-lpd=false",
                 "--enable-peer-exchange=false", "--disable-ipv6=true", "--interface=127.0.0.1",
                 f"--listen-port={ports[f'seed{i}']}", "--file-allocation=none", "--summary-interval=0",
                 "--console-log-level=warn", "--auto-save-interval=0", "--bt-save-metadata=false",
                 "--seed-ratio=0.0", "--check-integrity=true", "--bt-seed-unverified=false",
                 f"--dir={root / 'data' / 'mods'}", str(torrent)],
                ports[f"seed{i}"],
            )
        for i, server in enumerate(SERVERS):
            self.start(
                f"a2s-{i}",
                [sys.executable, str(Path(__file__).with_name("a2s_server.py")), "--port", str(ports[f"query{i}"]),
                 "--name", server["name"], "--map", server["map"], "--players", str(server["players"]),
                 "--max", str(server["max"])],
                ports[f"query{i}"],
                udp=True,
            )

    def pids(self):
        return {name: p.pid for name, p in self.processes}

    def down(self):
        for name, process in reversed(self.processes):
            if process.poll() is None:
                process.send_signal(signal.SIGQUIT if name == "nginx" else signal.SIGTERM)
        for name, process in reversed(self.processes):
            try:
                process.wait(timeout=10)
            except subprocess.TimeoutExpired:
                log(f"{name} did not stop; killing it")
                process.kill()
                process.wait()
        self.processes = []


STANDIN_SOURCE = Path(__file__).resolve().with_name("standin_game.c")


def make_standins(root):
    """Builds the stand-in program (tools/demo/standin_game.c) and lays out a
    stand-in Arma 3 installation, Steam and TeamSpeak client under
    ROOT/standins. Each records its arguments in standin_arguments.jsonl
    beside itself and, with a display, shows a window with the mods and the
    server it was started with; the stand-in Steam hands "-applaunch" on to
    the stand-in game. Returns the directory, or None when the
    program cannot be built (no C compiler or SDL2)."""
    base = root / "standins"
    program = base / "standin_game"
    base.mkdir(parents=True, exist_ok=True)
    if not program.exists() or program.stat().st_mtime < STANDIN_SOURCE.stat().st_mtime:
        try:
            flags = subprocess.run(["pkg-config", "--cflags", "--libs", "sdl2"], check=True,
                                   capture_output=True, text=True).stdout.split()
            subprocess.run(["cc", "-O2", "-o", str(program), str(STANDIN_SOURCE), *flags], check=True)
        except (OSError, subprocess.CalledProcessError) as e:
            log(f"cannot build the stand-in programs: {e}")
            return None
    arma = base / "Arma 3"
    steam = base / "Steam"
    ts = base / "TeamSpeak 3 Client"
    for folder in (arma, steam, ts / "config"):
        folder.mkdir(parents=True, exist_ok=True)
    (arma / "Arma3.exe").touch()
    for target in (arma / "arma3_x64.exe", arma / "arma3.exe", arma / "arma3battleye.exe", steam / "steam",
                   ts / "ts3client_linux_amd64", ts / "package_inst"):
        if not target.exists() or target.stat().st_mtime < program.stat().st_mtime:
            shutil.copy2(program, target)
    (steam / "steam_game.txt").write_text(str(arma / "arma3_x64.exe") + "\n")
    ini = ts / "config" / "clientquery.ini"
    if not ini.exists():
        ini.write_text("[General]\napi_key=DEMO-KEY-0000\n")
    return base


def devmode_for(ports, standins=None):
    devmode = {"launcher_domain": f"127.0.0.1:{ports['http']}/", "torrent_loopback_only": True}
    if standins is not None:
        ts = standins / "TeamSpeak 3 Client"
        devmode.update({
            "arma_path": str(standins / "Arma 3"),
            "steam_executable": str(standins / "Steam" / "steam"),
            "ts_install_location": str(ts),
            "ts_executable": str(ts / "ts3client_linux_amd64"),
            "ts_addon_installer": str(ts / "package_inst"),
            "ts_config_location": "1",
        })
    return devmode


def serve(root, ready):
    # A test that starts the community and dies must not leave it running.
    end_with_parent()
    generate(root)
    ports = choose_ports(root)
    make_torrents(root, ports)
    services = Services(root)
    stop = []
    signal.signal(signal.SIGTERM, lambda *_: stop.append(1))
    signal.signal(signal.SIGINT, lambda *_: stop.append(1))
    try:
        services.up(ports)
        info = {"ports": ports, "pids": services.pids(), "devmode": devmode_for(ports, make_standins(root)),
                "root": str(root)}
        tmp = ready.with_name(ready.name + ".tmp")
        tmp.write_text(json.dumps(info))
        tmp.replace(ready)
        while not stop:
            time.sleep(0.2)
    finally:
        services.down()


def run(root, bundle, player, launcher):
    generate(root)
    ports = choose_ports(root)
    make_torrents(root, ports)
    (bundle / "devmode.conf").write_text(json.dumps(devmode_for(ports, make_standins(root)), indent=4) + "\n")
    player.mkdir(parents=True, exist_ok=True)
    services = Services(root)
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(143))
    try:
        services.up(ports)
        log(f"master server http://127.0.0.1:{ports['http']}/, tracker port {ports['tracker']}, "
            f"player directory {player}")
        env = dict(os.environ, LOCALAPPDATA=str(player))
        return subprocess.call(launcher, env=env)
    finally:
        services.down()


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    sub = parser.add_subparsers(dest="command", required=True)
    g = sub.add_parser("generate")
    g.add_argument("root", type=Path)
    s = sub.add_parser("serve")
    s.add_argument("root", type=Path)
    s.add_argument("--ready", type=Path, required=True)
    r = sub.add_parser("run")
    r.add_argument("root", type=Path)
    r.add_argument("bundle", type=Path)
    r.add_argument("player", type=Path)
    r.add_argument("launcher", nargs=argparse.REMAINDER)
    args = parser.parse_args()
    args.root = args.root.resolve()
    args.root.mkdir(parents=True, exist_ok=True)
    if args.command == "generate":
        generate(args.root)
    elif args.command == "serve":
        serve(args.root, args.ready.resolve())
    else:
        launcher = args.launcher[1:] if args.launcher[:1] == ["--"] else args.launcher
        if not launcher:
            parser.error("run needs the launcher's command line")
        sys.exit(run(args.root, args.bundle.resolve(), args.player.resolve(), launcher))


if __name__ == "__main__":
    main()
