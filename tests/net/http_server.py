#!/usr/bin/env python3
"""A small web server and proxy on 127.0.0.1 for the network tests.

It picks a free port, prints it on a line of its own and serves until it is
stopped. Every path names one behaviour (see RESPONSES below); the bytes on
the wire are written by hand so that broken and hostile answers can be made.
Requests whose target is a full URL are taken as proxy requests: they need
the right Proxy-Authorization and are then answered like direct ones.
"""
import base64
import itertools
import socket
import socketserver
import struct
import sys
import threading
import time

USER_AUTH = "Basic " + base64.b64encode(b"user:s3cret").decode()
PROXY_AUTH = "Basic " + base64.b64encode(b"puser:ppass").decode()
HOLD_SECONDS = 10
_connection_ids = itertools.count(1)


def pattern(n):
    return bytes(i % 251 for i in range(n))


class Handler(socketserver.BaseRequestHandler):
    def setup(self):
        self.sock = self.request
        self.sock.settimeout(HOLD_SECONDS)
        self.pending = b""
        self.conn_id = next(_connection_ids)

    def read_request(self):
        while b"\r\n\r\n" not in self.pending:
            try:
                chunk = self.sock.recv(4096)
            except OSError:
                return None
            if not chunk:
                return None
            self.pending += chunk
        end = self.pending.index(b"\r\n\r\n") + 4
        raw, self.pending = self.pending[:end], self.pending[end:]
        return raw

    def hold(self):
        """Keeps the connection open until the client closes it."""
        try:
            while self.sock.recv(4096):
                pass
        except OSError:
            pass

    def send(self, data):
        try:
            self.sock.sendall(data)
        except OSError:
            pass

    def reply(self, status, body=b"", extra="", length=True):
        head = "HTTP/1.0 %s\r\n%s" % (status, extra)
        if length:
            head += "Content-Length: %d\r\n" % len(body)
        self.send(head.encode() + b"\r\n" + body)

    def handle(self):
        raw = self.read_request()
        if raw is None:
            return
        lines = raw.decode("latin-1").split("\r\n")
        parts = lines[0].split(" ")
        target = parts[1] if len(parts) > 1 else "/"
        headers = {}
        for line in lines[1:]:
            if ": " in line:
                name, value = line.split(": ", 1)
                headers[name.lower()] = value
        if target.startswith("http://"):
            if headers.get("proxy-authorization") != PROXY_AUTH:
                self.reply("407 Proxy Authentication Required", extra="Proxy-Authenticate: Basic\r\n")
                return
            target = "/" + target[len("http://"):].split("/", 1)[1]
        host = headers.get("host", "")
        words = target.strip("/").split("/")
        name = words[0]
        nums = [int(w) for w in words[1:] if w.isdigit()]
        handler = RESPONSES.get(name)
        if handler is None:
            self.reply("404 Not Found", b"no such case\n")
        else:
            handler(self, raw, host, nums)


def echo(h, raw, host, nums):
    h.reply("200 OK", raw)


def with_length(h, raw, host, nums):
    h.reply("200 OK", pattern(nums[0]))
    h.hold()


def without_length(h, raw, host, nums):
    h.reply("200 OK", pattern(nums[0]), length=False)


def longer_than_length(h, raw, host, nums):
    h.send(b"HTTP/1.0 200 OK\r\nContent-Length: %d\r\n\r\n" % nums[0] + pattern(nums[1]))
    h.hold()


def moved(h, raw, host, nums):
    h.reply("301 Moved Permanently", b"moved body\n", extra="Location: http://localhost/elsewhere\r\n")


def redirect_to(location, line_end="\r\n"):
    def handler(h, raw, host, nums):
        if host.split(":")[0] == "localhost":
            echo(h, raw, host, nums)
        else:
            h.send(("HTTP/1.0 302 Found%sLocation: %s%sContent-Length: 0%s%s"
                    % (line_end, location, line_end, line_end, line_end)).encode())
    return handler


def loop(h, raw, host, nums):
    h.reply("302 Found", extra="Location: http://127.0.0.1/loop\r\n")


def auth(h, raw, host, nums):
    if h_headers(raw).get("authorization") == USER_AUTH:
        echo(h, raw, host, nums)
    else:
        h.reply("401 Unauthorized", extra='WWW-Authenticate: Basic realm="t"\r\n')


def h_headers(raw):
    out = {}
    for line in raw.decode("latin-1").split("\r\n")[1:]:
        if ": " in line:
            name, value = line.split(": ", 1)
            out[name.lower()] = value
    return out


def status(code_text):
    return lambda h, raw, host, nums: h.reply(code_text, b"status body\n")


def silent(h, raw, host, nums):
    h.hold()


def cut(h, raw, host, nums):
    h.send(b"HTTP/1.0 200 OK\r\nContent-Length: %d\r\n\r\n" % (2 * nums[0]) + pattern(nums[0]))


def reset(h, raw, host, nums):
    h.send(b"HTTP/1.0 200 OK\r\nContent-Length: %d\r\n\r\n" % (2 * nums[0]) + pattern(nums[0]))
    # Closed at once with a linger time of 0: a reset, with no end of the
    # data (the server's own close would send one first).
    h.sock.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
    h.sock.close()


def stall(h, raw, host, nums):
    h.send(b"HTTP/1.0 200 OK\r\nContent-Length: %d\r\n\r\n" % (10 * nums[0]) + pattern(nums[0]))
    h.hold()


def big_head(h, raw, host, nums):
    filler = "".join("X-Filler-%d: %s\r\n" % (i, "f" * 90) for i in range(nums[0] // 100))
    h.reply("200 OK", b"after a big head\n", extra=filler)
    h.hold()


def endless_head(h, raw, host, nums):
    h.send(b"HTTP/1.0 200 OK\r\n")
    for _ in range(nums[0] // 100):
        h.send(b"X-Filler: " + b"f" * 88 + b"\r\n")
    h.hold()


def trickle(h, raw, host, nums):
    """The head in small pieces, its first one shorter than "HTTP"."""
    h.sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
    for part in (b"HT", b"TP/1.0 200 OK\r\nContent-", b"Length: 5\r\n\r", b"\nhello"):
        h.send(part)
        time.sleep(0.05)
    h.hold()


def ranges(h, raw, host, nums):
    while raw is not None:
        body = ("conn=%d %s" % (h.conn_id, h_headers(raw).get("range", "-"))).encode()
        h.send(b"HTTP/1.1 206 Partial Content\r\nContent-Length: %d\r\n\r\n" % len(body) + body)
        raw = h.read_request()


RESPONSES = {
    "echo": echo,
    "len": with_length,
    "nolen": without_length,
    "long": longer_than_length,
    "moved": moved,
    "hop": redirect_to("http://localhost/echo/of/hop.txt"),
    "slash": redirect_to("http://localhost/"),
    "base": redirect_to("http://localhost/base/", line_end="\n"),
    "longloc": redirect_to("http://localhost/" + "d" * 300),
    "loop": loop,
    "auth": auth,
    "forbidden": status("403 Forbidden"),
    "missing": status("404 Not Found"),
    "gone": status("410 Gone"),
    "broken": status("500 Internal Server Error"),
    "silent": silent,
    "cut": cut,
    "reset": reset,
    "stall": stall,
    "bighead": big_head,
    "endless": endless_head,
    "trickle": trickle,
    "range": ranges,
}


class Server(socketserver.ThreadingTCPServer):
    daemon_threads = True
    allow_reuse_address = True


class Server6(Server):
    address_family = socket.AF_INET6


def main():
    server = Server(("127.0.0.1", 0), Handler)
    port = server.server_address[1]
    # The same port on another loopback address (one without a reverse name)
    # and on the IPv6 loopback, where the system allows them.
    for cls, address in ((Server, "127.0.0.2"), (Server6, "::1")):
        try:
            extra = cls((address, port), Handler)
        except OSError:
            continue
        threading.Thread(target=extra.serve_forever, daemon=True).start()
    print(port, flush=True)
    try:
        server.serve_forever()
    except KeyboardInterrupt:
        pass
    return 0


if __name__ == "__main__":
    sys.exit(main())
