#!/usr/bin/env python3
"""Figures for the HTTP listener under hostile clients.

Runs each attack of tests/host/hostile_http_client_test.cpp against a
running smdhost for HOLD seconds and, while it holds, times a normal
client's GET /api/units once a quarter second on a fresh connection.
Prints per attack the normal requests answered, their median and worst
latency, and the host's peak memory above its idle size (VmHWM - VmRSS at
the start, from /proc).

    bench/http_attacks.py PID PORT [HOLD]
"""
import http.client
import socket
import statistics
import sys
import threading
import time


def memory_kb(pid, field):
    with open(f"/proc/{pid}/status") as status:
        for line in status:
            if line.startswith(field + ":"):
                return int(line.split()[1])
    return -1


def connect(source, port):
    s = socket.socket()
    s.bind((source, 0))
    s.connect(("127.0.0.1", port))
    return s


def flood(port, head, piece, total):
    def run(stop):
        s = connect("127.0.0.2", port)
        sent = 0
        try:
            s.sendall(head)
            while sent < total and not stop.is_set():
                s.sendall(piece)
                sent += len(piece)
        except OSError:
            pass
        s.close()
    return run


def held(sources, per_source, port, opening, trickle):
    def run(stop):
        conns = []
        for source in sources:
            for _ in range(per_source):
                try:
                    s = connect(source, port)
                    if opening:
                        s.sendall(opening)
                    conns.append(s)
                except OSError:
                    pass
        while not stop.wait(0.5):
            if trickle:
                for s in conns:
                    try:
                        s.send(b"s")
                    except OSError:
                        pass
        for s in conns:
            s.close()
    return run


def attacks(port):
    chunked = (b"POST /api/units/1/commands HTTP/1.1\r\nHost: 127.0.0.1\r\n"
               b"Content-Type: application/json\r\nTransfer-Encoding: chunked\r\n\r\n")
    chunk = b"10000\r\n" + b" " * 65536 + b"\r\n"
    return [
        ("none", lambda stop: stop.wait()),
        ("chunked 64 MB command, no token", flood(port, chunked, chunk, 64 << 20)),
        ("200,000 headers", flood(port, b"GET /api/units HTTP/1.1\r\nHost: x\r\n",
                                  b"X-Padding: " + b"p" * 300 + b"\r\n", 62 << 20)),
        ("garbage", flood(port, b"\x16\x03\x01", b"\xff" * 4096, 64 << 20)),
        ("80 heads, a byte each 0.5 s", held(["127.0.0.2"], 80, port,
                                             b"GET /api/units HTTP/1.1\r\nHost: x\r\nX-Slow: ",
                                             True)),
        ("200 idle connections", held(["127.0.0.3", "127.0.0.4", "127.0.0.5", "127.0.0.6"],
                                      50, port, b"", False)),
        ("40 event streams never read", held(["127.0.0.7"], 40, port,
                                             b"GET /api/events HTTP/1.1\r\nHost: x\r\n\r\n",
                                             False)),
    ]


def normal_requests(port, until):
    latencies, failed = [], 0
    while time.monotonic() < until:
        start = time.monotonic()
        try:
            c = http.client.HTTPConnection("127.0.0.1", port, timeout=10)
            c.request("GET", "/api/units")
            ok = c.getresponse().status == 200
            c.close()
        except OSError:
            ok = False
        if ok:
            latencies.append((time.monotonic() - start) * 1000)
        else:
            failed += 1
        time.sleep(0.25)
    return latencies, failed


def main():
    pid, port = int(sys.argv[1]), int(sys.argv[2])
    hold = float(sys.argv[3]) if len(sys.argv) > 3 else 8
    idle = memory_kb(pid, "VmRSS")
    print(f"idle VmRSS {idle} kB")
    print("| attack | answered | failed | median ms | worst ms | peak above idle |")
    print("| --- | ---: | ---: | ---: | ---: | ---: |")
    for name, attack in attacks(port):
        stop = threading.Event()
        thread = threading.Thread(target=attack, args=(stop,))
        thread.start()
        time.sleep(0.5)
        latencies, failed = normal_requests(port, time.monotonic() + hold)
        stop.set()
        thread.join()
        peak = memory_kb(pid, "VmHWM") - idle
        median = statistics.median(latencies) if latencies else float("nan")
        worst = max(latencies) if latencies else float("nan")
        print(f"| {name} | {len(latencies)} | {failed} | {median:.1f} | {worst:.1f} | "
              f"{peak / 1024:.1f} MB |")


if __name__ == "__main__":
    main()
