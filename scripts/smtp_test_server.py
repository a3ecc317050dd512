#!/usr/bin/env python3
"""SMTP server for the mail tests: accepts mail on loopback and stores each message as a file.

Each stored file starts with X-Test-* lines (peer port of the connection, envelope sender,
envelope recipients, authenticated user) followed by the message as received. Recipients
whose local part starts with "reject" are refused with 550. AUTH PLAIN/LOGIN accepts the
user "corvane" with the password "secret" and is offered without TLS.
"""
import argparse
import itertools
import os
import signal
import threading
import time

from aiosmtpd.controller import Controller
from aiosmtpd.smtp import AuthResult

counter = itertools.count(1)


class Handler:
    def __init__(self, spool):
        self.spool = spool

    async def handle_RCPT(self, server, session, envelope, address, rcpt_options):
        if address.split("@")[0].lower().startswith("reject"):
            return "550 5.1.1 Mailbox unavailable: " + address
        envelope.rcpt_tos.append(address)
        return "250 OK"

    async def handle_DATA(self, server, session, envelope):
        user = ""
        if session.auth_data is not None:
            login = getattr(session.auth_data, "login", b"") or b""
            user = login.decode() if isinstance(login, bytes) else str(login)
        head = (
            f"X-Test-Peer: {session.peer[1]}\r\n"
            f"X-Test-Mail-From: {envelope.mail_from}\r\n"
            f"X-Test-Rcpt-To: {', '.join(envelope.rcpt_tos)}\r\n"
            f"X-Test-Auth: {user}\r\n"
        ).encode()
        name = f"{time.time_ns():020d}-{next(counter):06d}.eml"
        tmp = os.path.join(self.spool, "." + name)
        with open(tmp, "wb") as f:
            f.write(head + envelope.original_content)
        os.rename(tmp, os.path.join(self.spool, name))
        return "250 Message accepted"


def authenticate(server, session, envelope, mechanism, auth_data):
    ok = auth_data.login == b"corvane" and auth_data.password == b"secret"
    if ok:
        return AuthResult(success=True, auth_data=auth_data)
    return AuthResult(success=False, handled=False)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--port", type=int, required=True)
    ap.add_argument("--spool", required=True)
    args = ap.parse_args()
    controller = Controller(
        Handler(args.spool),
        hostname="127.0.0.1",
        port=args.port,
        authenticator=authenticate,
        auth_require_tls=False,
    )
    controller.start()
    done = threading.Event()
    signal.signal(signal.SIGTERM, lambda *_: done.set())
    signal.signal(signal.SIGINT, lambda *_: done.set())
    done.wait()
    controller.stop()


if __name__ == "__main__":
    main()
