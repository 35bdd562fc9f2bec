#!/usr/bin/env python3
"""A page's first moments, as a browser has them: the handshake of ws://127.0.0.1:PORT/rpc with
the agent's own origin, one JSON-RPC call, and a clean close. Prints the call's answer.

usage: page_call.py PORT METHOD
"""
import base64
import json
import os
import socket
import struct
import sys


def frame(opcode, payload):
    mask = os.urandom(4)
    head = bytes([0x80 | opcode])
    n = len(payload)
    if n < 126:
        head += bytes([0x80 | n])
    elif n < 65536:
        head += bytes([0x80 | 126]) + struct.pack("!H", n)
    else:
        head += bytes([0x80 | 127]) + struct.pack("!Q", n)
    return head + mask + bytes(b ^ mask[i % 4] for i, b in enumerate(payload))


def read_exactly(sock, n):
    data = b""
    while len(data) < n:
        chunk = sock.recv(n - len(data))
        if not chunk:
            raise SystemExit("page_call: the agent closed the connection")
        data += chunk
    return data


def read_frame(sock):
    first, second = read_exactly(sock, 2)
    n = second & 0x7F
    if n == 126:
        n = struct.unpack("!H", read_exactly(sock, 2))[0]
    elif n == 127:
        n = struct.unpack("!Q", read_exactly(sock, 8))[0]
    return first & 0x0F, read_exactly(sock, n)


def main():
    port, method = sys.argv[1], sys.argv[2]
    origin = "http://127.0.0.1:%s" % port
    sock = socket.create_connection(("127.0.0.1", int(port)), timeout=30)
    key = base64.b64encode(os.urandom(16)).decode()
    sock.sendall(("GET /rpc HTTP/1.1\r\nHost: 127.0.0.1:%s\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                  "Sec-WebSocket-Key: %s\r\nSec-WebSocket-Version: 13\r\nOrigin: %s\r\n\r\n" % (port, key, origin)).encode())
    head = b""
    while b"\r\n\r\n" not in head:
        head += read_exactly(sock, 1)
    status = head.split(b"\r\n", 1)[0].decode()
    if " 101 " not in status + " ":
        raise SystemExit("page_call: the handshake got %r" % status)
    sock.sendall(frame(1, json.dumps({"jsonrpc": "2.0", "id": 1, "method": method}).encode()))
    while True:
        opcode, payload = read_frame(sock)
        if opcode == 1:
            answer = json.loads(payload)
            if answer.get("id") == 1:
                break
    sock.sendall(frame(8, struct.pack("!H", 1000)))
    while read_frame(sock)[0] != 8:
        pass
    sock.close()
    print(json.dumps(answer, sort_keys=True))


if __name__ == "__main__":
    main()
