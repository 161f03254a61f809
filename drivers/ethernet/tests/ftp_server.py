#!/usr/bin/python3
"""A small FTP server for the driver's tests: serves a folder on a loopback
address at a free port (printed on the first line), with the users
"supervisor" and "user", and writes one line "name size" per received file
to an event file. With --link-rate it takes uploaded bytes no faster than a
link of that many bytes per second would bring them."""
import argparse
import os
import signal
import sys
import time

from pyftpdlib.authorizers import DummyAuthorizer
from pyftpdlib.handlers import DTPHandler, FTPHandler
from pyftpdlib.servers import FTPServer


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--address", default="127.0.0.2")
    parser.add_argument("--root", required=True)
    parser.add_argument("--events", required=True)
    parser.add_argument("--supervisor", required=True)
    parser.add_argument("--user", required=True)
    parser.add_argument("--link-rate", type=int, default=0, help="bytes per second, 0: no limit")
    args = parser.parse_args()

    authorizer = DummyAuthorizer()
    authorizer.add_user("supervisor", args.supervisor, args.root, perm="elradfmw")
    authorizer.add_user("user", args.user, args.root, perm="elradfmw")

    class Handler(FTPHandler):
        def on_file_received(self, file):
            with open(args.events, "a") as events:
                events.write("%s %d\n" % (os.path.basename(file), os.path.getsize(file)))

    class LinkDTPHandler(DTPHandler):
        """Reads an upload no sooner than the link would have delivered it:
        after each chunk the channel rests until its bytes' time is due."""

        def __init__(self, sock, cmd_channel):
            super().__init__(sock, cmd_channel)
            self._link_start = None
            self._link_bytes = 0
            self._link_rest = None

        def use_sendfile(self):
            return False

        def recv(self, buffer_size):
            chunk = super().recv(buffer_size)
            if not chunk or not self.receive:
                return chunk
            now = time.monotonic()
            if self._link_start is None:
                self._link_start = now
            self._link_bytes += len(chunk)
            due = self._link_start + self._link_bytes / args.link_rate
            if due > now:
                self.del_channel()
                self._link_rest = self.ioloop.call_later(
                    due - now, lambda: self.add_channel(events=self.ioloop.READ), _errback=self.handle_error)
            return chunk

        def close(self):
            if self._link_rest is not None and not self._link_rest.cancelled:
                self._link_rest.cancel()
            super().close()

    if args.link_rate > 0:
        Handler.dtp_handler = LinkDTPHandler
    Handler.authorizer = authorizer
    Handler.permit_foreign_addresses = False
    Handler.auth_failed_timeout = 0.05
    server = FTPServer((args.address, 0), Handler)
    print(server.socket.getsockname()[1], flush=True)
    signal.signal(signal.SIGTERM, lambda *_: server.close_all())
    server.serve_forever(handle_exit=False)


if __name__ == "__main__":
    sys.exit(main())
