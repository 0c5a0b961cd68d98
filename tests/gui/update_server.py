#!/usr/bin/env python3
"""The update server of the desktop program's tests, on 127.0.0.1.

    update_server.py SITE_FOLDER REQUEST_LOG

Serves the files below SITE_FOLDER over HTTP/1.0 and prints its port on its
first line. Each request is appended to REQUEST_LOG as one line: the path,
then " via-proxy" when a proxy passed it on (its Via header). A file that has
a sibling named as it with ".slow" appended is sent a little at a time and
never finishes, so that a test can cancel the transfer.
"""
import http.server
import os
import sys
import threading
import time

SITE = os.path.realpath(sys.argv[1])
LOG = sys.argv[2]
log_lock = threading.Lock()


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.0"

    def log_message(self, *args):
        pass

    def do_GET(self):
        path = self.path
        if path.startswith("http://"):  # a proxy that keeps the full URL
            path = "/" + path[len("http://"):].split("/", 1)[-1]
        path = path.lstrip("/")
        with log_lock, open(LOG, "a") as log:
            log.write(path + (" via-proxy" if self.headers.get("Via") else "") + "\n")
        file = os.path.realpath(os.path.join(SITE, path))
        if not file.startswith(SITE + os.sep) or not os.path.isfile(file):
            self.send_response(404)
            self.send_header("Content-Length", "0")
            self.end_headers()
            return
        with open(file, "rb") as f:
            body = f.read()
        if os.path.exists(file + ".slow"):
            self.send_response(200)
            self.send_header("Content-Length", str(100 * len(body) + 100000))
            self.end_headers()
            try:
                while True:
                    self.wfile.write(body[:100] or b"x")
                    self.wfile.flush()
                    time.sleep(0.05)
            except OSError:
                return
        self.send_response(200)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)


server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
server.daemon_threads = True
print(server.server_address[1], flush=True)
server.serve_forever()
