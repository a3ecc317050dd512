#!/usr/bin/python3
"""Throwaway FTP server for the tests and benchmarks, on loopback only.

    ftp_test_server.py ROOT [--port N] [--user U --password P] [--tls PEM]

Serves ROOT to one user with full rights. Prints "PORT <n>" once it listens (port 0 picks a
free one) and runs until killed. With --tls PEM (certificate and key) it offers explicit TLS.
"""
import argparse
import logging
import sys

from pyftpdlib.authorizers import DummyAuthorizer
from pyftpdlib.handlers import FTPHandler
from pyftpdlib.servers import FTPServer


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("root")
    parser.add_argument("--port", type=int, default=0)
    parser.add_argument("--user", default="corvane")
    parser.add_argument("--password", default="corvane")
    parser.add_argument("--tls")
    args = parser.parse_args()

    logging.basicConfig(level=logging.ERROR)
    authorizer = DummyAuthorizer()
    authorizer.add_user(args.user, args.password, args.root, perm="elradfmwMT")
    handler = FTPHandler
    if args.tls:
        from pyftpdlib.handlers import TLS_FTPHandler
        handler = TLS_FTPHandler
        handler.certfile = args.tls
    handler.authorizer = authorizer
    handler.banner = "corvane test server"
    server = FTPServer(("127.0.0.1", args.port), handler)
    print("PORT %d" % server.address[1], flush=True)
    server.serve_forever(handle_exit=True)


if __name__ == "__main__":
    sys.exit(main())
