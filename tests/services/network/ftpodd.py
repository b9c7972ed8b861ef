#!/usr/bin/env python3
"""A scripted FTP server for the replies a real one rarely gives; one client, then it ends.

Usage: ftpodd.py PORTFILE MODE
Writes its port (127.0.0.1, chosen by the system) into PORTFILE. Modes:
  size150  SIZE is refused; RETR answers "150 ... (1234 bytes)." and sends 1234 bytes
  pasv2    PASV names 127.0.0.2 while the data port listens on 127.0.0.1 only; RETR sends "data"
  pasvbig  PASV names a port number above 255
"""
import os
import socket
import sys


def main():
    portfile, mode = sys.argv[1], sys.argv[2]
    control = socket.socket()
    control.bind(("127.0.0.1", 0))
    control.listen(1)
    with open(portfile + ".tmp", "w") as f:
        f.write(str(control.getsockname()[1]))
    os.rename(portfile + ".tmp", portfile)
    conn, _ = control.accept()
    reader = conn.makefile("rb")
    data = socket.socket()
    data.bind(("127.0.0.1", 0))
    data.listen(1)
    port = data.getsockname()[1]

    def send(text):
        conn.sendall(text.encode() + b"\r\n")

    send("220 scripted")
    while True:
        line = reader.readline()
        if not line:
            return
        cmd = line.decode().strip().split(" ", 1)[0].lower()
        if cmd == "user":
            send("331 password")
        elif cmd == "pass":
            send("230 in")
        elif cmd == "pasv":
            if mode == "pasvbig":
                send("227 Entering Passive Mode (127,0,0,1,999,1)")
            else:
                host = "127,0,0,2" if mode == "pasv2" else "127,0,0,1"
                send("227 Entering Passive Mode (%s,%d,%d)" % (host, port >> 8, port & 255))
        elif cmd == "type":
            send("200 type")
        elif cmd == "size":
            send("550 no size here")
        elif cmd == "retr":
            client, _ = data.accept()
            if mode == "size150":
                send("150 Opening BINARY mode data connection for f (1234 bytes).")
                client.sendall(b"z" * 1234)
            else:
                send("150 here it comes")
                client.sendall(b"data")
            client.close()
            send("226 done")
        elif cmd == "quit":
            send("221 bye")
            return
        else:
            send("502 no")


if __name__ == "__main__":
    main()
