#!/usr/bin/python3
"""A scripted FTP server for tests: prints every command it receives ("CMD <line>") and
answers from a small script, so a test can check what a client sent.

    ftp_script_server.py [--reject-login] [--list LINE]... [--no-size]

USER is answered 331 and PASS 230 (530 with --reject-login). LIST sends the --list lines
(UNIX form); RETR of any name sends "data of <name>". FEAT offers nothing, AUTH is refused.
Prints "PORT <n>" once it listens on 127.0.0.1 and serves connections one after another.
"""
import argparse
import socket
import sys


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--reject-login", action="store_true")
    parser.add_argument("--list", action="append", default=[])
    args = parser.parse_args()

    listener = socket.socket()
    listener.bind(("127.0.0.1", 0))
    listener.listen(1)
    print("PORT %d" % listener.getsockname()[1], flush=True)
    while True:
        conn, _ = listener.accept()
        serve(conn, args)


def serve(conn, args):
    f = conn.makefile("rwb", buffering=0)
    data_listener = None

    def reply(text):
        f.write((text + "\r\n").encode())

    def send_data(payload):
        data, _ = data_listener.accept()
        reply("150 Opening data connection.")
        data.sendall(payload)
        data.close()
        reply("226 Transfer complete.")

    reply("220 scripted server")
    while True:
        raw = f.readline()
        if not raw:
            break
        line = raw.decode(errors="replace").rstrip("\r\n")
        print("CMD " + line, flush=True)
        verb, _, arg = line.partition(" ")
        verb = verb.upper()
        if verb == "USER":
            reply("331 Password required.")
        elif verb == "PASS":
            reply("530 Login incorrect." if args.reject_login else "230 Logged in.")
        elif verb in ("TYPE", "OPTS", "SITE", "OPEN"):
            reply("200 OK.")
        elif verb == "SYST":
            reply("215 UNIX Type: L8")
        elif verb == "FEAT":
            reply("211 No features.")
        elif verb == "PWD":
            reply('257 "/" is the current directory.')
        elif verb == "CWD":
            reply("250 OK.")
        elif verb == "SIZE":
            reply("213 %d" % len(("data of " + arg).encode()))
        elif verb == "PASV":
            data_listener = socket.socket()
            data_listener.bind(("127.0.0.1", 0))
            data_listener.listen(1)
            port = data_listener.getsockname()[1]
            reply("227 Entering Passive Mode (127,0,0,1,%d,%d)." % (port // 256, port % 256))
        elif verb == "LIST":
            send_data("".join(l + "\r\n" for l in args.list).encode())
        elif verb == "RETR":
            send_data(("data of " + arg).encode())
        elif verb == "QUIT":
            reply("221 Bye.")
            break
        else:
            reply("502 Command not implemented.")
    conn.close()


if __name__ == "__main__":
    sys.exit(main())
