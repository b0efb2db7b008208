#!/usr/bin/python3
# pyserial's RFC 2217 client (Debian's python3-serial) doing the printer's
# exchange as comdireta-send does it: the frame, the printer's ACK, its reply
# read to its checksum, our ACK. One line a command on standard output: its
# milliseconds, from the write of the frame to the ACK written.
#
#   pyserial_rfc2217.py rfc2217://HOST:PORT RUNS
#
# ?ign_set_control: ser2net in front of a pty never confirms DTR and RTS,
# which pyserial would otherwise wait for and give up on.
import sys
import time

import serial

STX, ETX, ACK = b"\x02", b"\x03", b"\x06"


def frame(text):
    body = STX + text + ETX
    return body + bytes([sum(body) & 0xFF])


def main():
    url, runs = sys.argv[1], int(sys.argv[2])
    port = serial.serial_for_url(url + "?ign_set_control", baudrate=9600, bytesize=8,
                                 parity="N", stopbits=2, timeout=5)
    command = frame(b"*15")
    for _ in range(runs):
        start = time.perf_counter()
        port.write(command)
        got = port.read(1)
        if got != ACK:
            sys.exit("no ACK: %r" % got)
        reply = b""
        while len(reply) < 4 or reply[-2:-1] != ETX:
            more = port.read(max(port.in_waiting, 1))
            if not more:
                sys.exit("no reply: %r" % reply)
            reply += more
        port.write(ACK)
        print("%.3f" % ((time.perf_counter() - start) * 1000), flush=True)
    port.close()


main()
