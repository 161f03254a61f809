#!/usr/bin/python3
"""A small FTP server for the driver's tests: serves a folder on a loopback
address at a free port (printed on the first line), with the users
"supervisor" and "user", and writes one line "name size" per received file
to an event file."""
import argparse
import os
import signal
import sys

from pyftpdlib.authorizers import DummyAuthorizer
from pyftpdlib.handlers import FTPHandler
from pyftpdlib.servers import FTPServer


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--address", default="127.0.0.2")
    parser.add_argument("--root", required=True)
    parser.add_argument("--events", required=True)
    parser.add_argument("--supervisor", required=True)
    parser.add_argument("--user", required=True)
    args = parser.parse_args()

    authorizer = DummyAuthorizer()
    authorizer.add_user("supervisor", args.supervisor, args.root, perm="elradfmw")
    authorizer.add_user("user", args.user, args.root, perm="elradfmw")

    class Handler(FTPHandler):
        def on_file_received(self, file):
            with open(args.events, "a") as events:
                events.write("%s %d\n" % (os.path.basename(file), os.path.getsize(file)))

    Handler.authorizer = authorizer
    Handler.permit_foreign_addresses = False
    Handler.auth_failed_timeout = 0.05
    server = FTPServer((args.address, 0), Handler)
    print(server.socket.getsockname()[1], flush=True)
    signal.signal(signal.SIGTERM, lambda *_: server.close_all())
    server.serve_forever(handle_exit=False)


if __name__ == "__main__":
    sys.exit(main())
