#!/usr/bin/env python3
"""What `quellmark-cli serve` holds against one client on the network, measured (not a test).

    bench/web_attack.py QUELLMARK-CLI FOLDER

Serves FOLDER (its record) on 0.0.0.0 with --trusted-network and, in turn: 1,000 slow sockets
from one address (this machine's first address other than loopback) and 300 from 300 loopback
addresses, each trickling a header line every 3 s, while the page is asked for from 127.0.0.1;
200 MB of header lines over 4 connections; 20 whole exports at once, 8 times. Prints the page's
slowest answer meanwhile and the server's resident memory.
"""
import socket
import subprocess
import sys
import threading
import time
import urllib.request


def resident_mb(pid):
    with open(f"/proc/{pid}/status") as status:
        for line in status:
            if line.startswith("VmRSS:"):
                return int(line.split()[1]) / 1024
    return -1


def peak_while(threads, pid):
    """Runs `threads` to their end; the most memory `pid` held meanwhile, in MB."""
    for t in threads:
        t.start()
    peak = 0.0
    while any(t.is_alive() for t in threads):
        peak = max(peak, resident_mb(pid))
        time.sleep(0.05)
    return peak


def network_address():
    probe = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    try:
        probe.connect(("192.0.2.1", 9))  # nothing is sent: the route names the address
        return probe.getsockname()[0]
    finally:
        probe.close()


def slowest_page(port, seconds):
    slowest = 0.0
    until = time.monotonic() + seconds
    while time.monotonic() < until:
        start = time.monotonic()
        with urllib.request.urlopen(f"http://127.0.0.1:{port}/", timeout=30) as answer:
            answer.read()
        slowest = max(slowest, time.monotonic() - start)
        time.sleep(0.2)
    return slowest


def trickle(sockets, seconds):
    until = time.monotonic() + seconds
    while time.monotonic() < until:
        for s in sockets:
            try:
                s.send(b"X-Slow: 1\r\n")
            except OSError:
                pass
        time.sleep(3)


def slowest_beside_slow_sockets(port, pairs, seconds):
    """Opens a trickling socket from each (source, target) address pair; the page's slowest answer
    over `seconds` meanwhile. Closes them after."""
    sockets = []
    for source, target in pairs:
        s = socket.socket()
        s.bind((source, 0))
        try:
            s.connect((target, port))
            s.send(b"GET / HTTP/1.1\r\n")
            sockets.append(s)
        except OSError:
            s.close()
    threading.Thread(target=trickle, args=(sockets, seconds + 2), daemon=True).start()
    slowest = slowest_page(port, seconds)
    for s in sockets:
        s.close()
    return slowest


def main():
    cli, folder = sys.argv[1], sys.argv[2]
    serve = subprocess.Popen([cli, "serve", "--listen", "0.0.0.0:0", "--trusted-network"],
                             cwd=folder, stdout=subprocess.PIPE, text=True)
    port = None
    for line in serve.stdout:
        if "serving" in line:
            port = int(line.split(":")[-1].split("/")[0])
            break
    print(f"at the start: {resident_mb(serve.pid):.1f} MB")

    address = network_address()
    slowest = slowest_beside_slow_sockets(port, [(address, address)] * 1000, 10)
    print(f"1,000 slow sockets from {address}: the page's slowest answer {slowest:.3f} s")
    many = [(f"127.0.{1 + i // 250}.{2 + i % 250}", "127.0.0.1") for i in range(300)]
    slowest = slowest_beside_slow_sockets(port, many, 8)
    print(f"300 slow sockets from 300 addresses: the page's slowest answer {slowest:.3f} s")

    def flood():
        s = socket.create_connection(("127.0.0.1", port))
        s.send(b"GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n")
        line = b"X-Flood: " + b"f" * 1000 + b"\r\n"
        try:
            for _ in range(50 * 1024):
                s.send(line)
        except OSError:
            pass
        s.close()
    peak = peak_while([threading.Thread(target=flood) for _ in range(4)], serve.pid)
    print(f"200 MB of header lines over 4 connections: at most {peak:.1f} MB")

    def export():
        with urllib.request.urlopen(f"http://127.0.0.1:{port}/api/records.csv",
                                    timeout=300) as answer:
            while answer.read(1 << 16):
                pass
    for round_ in range(8):
        peak = peak_while([threading.Thread(target=export) for _ in range(20)], serve.pid)
        print(f"20 whole exports at once, round {round_ + 1}: at most {peak:.1f} MB, "
              f"after {resident_mb(serve.pid):.1f} MB")
    serve.terminate()
    serve.wait()


if __name__ == "__main__":
    main()
