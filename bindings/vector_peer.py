#!/usr/bin/env python3
"""The peer every kit's shared vectors (bindings/vectors.json) run against.

Binds 127.0.0.1 on a port the system chooses, prints `port N`, then prints
`recv HEX` (lower-case, no spaces) for every datagram it receives, and answers
the sender by these rules (the layouts of link/wire.h: byte 0 the type, then
area(1) address(4 LE) length(2 LE) for types 1 to 4):

  06 r                    (2 bytes)       -> 07 (1 + (r & 1)): 1 for an even
                                             registration, 2 for an odd one
  01 area addr len        (8 bytes)       -> 02 area addr len, then `len` bytes,
                                             byte i being (addr + i) & 0xFF;
                                             a read of area 200 is not answered
  03 area addr len data   (8 + len bytes) -> 04 area addr len status: status 0
                                             for area 0, 1 for any other area
  05 len data             (3 + len bytes) -> no answer
  anything else, or a message of the wrong size for its type -> no answer

It exits when its standard input closes.
"""
import select
import socket
import sys

UNANSWERED_AREA = 200


def answer(message):
    """The answer to `message` by the rules above, or None."""
    size = len(message)
    kind = message[0] if size else 0
    if kind == 6 and size == 2:
        return bytes([7, 1 + (message[1] & 1)])
    if kind in (1, 3) and size >= 8:
        area = message[1]
        address = int.from_bytes(message[2:6], "little")
        length = int.from_bytes(message[6:8], "little")
        if kind == 1 and size == 8 and area != UNANSWERED_AREA:
            return bytes([2]) + message[1:8] + bytes((address + i) & 0xFF for i in range(length))
        if kind == 3 and size == 8 + length:
            return bytes([4]) + message[1:8] + bytes([0 if area == 0 else 1])
    return None


def main():
    peer = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    peer.bind(("127.0.0.1", 0))
    print("port %d" % peer.getsockname()[1], flush=True)
    while True:
        readable, _, _ = select.select([peer, sys.stdin], [], [])
        if sys.stdin in readable and not sys.stdin.buffer.read1(4096):
            return
        if peer in readable:
            message, sender = peer.recvfrom(65536)
            print("recv %s" % message.hex(), flush=True)
            reply = answer(message)
            if reply is not None:
                peer.sendto(reply, sender)


if __name__ == "__main__":
    main()
