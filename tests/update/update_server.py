"""HTTPS test server for the update check.

    update_server.py ROOT CERT KEY PORT

Serves GET /<path> (query ignored) from ROOT/<path>. Beside a file, marker files change
the answer: <path>.redirect holds a Location for a 302, <path>.hang makes the server
take the request and never answer, <path>.trickle (holding a length, default 100058)
announces that Content-Length and then sends one byte a second. Every request is appended to ROOT/requests.log as
"<path with query>\t<Content-Type>". Prints "ready" once it listens.
"""
import os
import ssl
import sys
import threading
import time
import urllib.parse
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

root = os.path.realpath(sys.argv[1])
cert, key, port = sys.argv[2], sys.argv[3], int(sys.argv[4])
log_lock = threading.Lock()


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def setup(self):
        # The handshake runs here, in the connection's own thread, so one silent client
        # cannot hold up the others.
        self.request.do_handshake()
        super().setup()

    def log_message(self, *args):
        pass

    def do_GET(self):
        rel = urllib.parse.unquote(urllib.parse.urlsplit(self.path).path).lstrip("/")
        path = os.path.normpath(os.path.join(root, rel))
        with log_lock, open(os.path.join(root, "requests.log"), "a") as log:
            log.write("%s\t%s\n" % (self.path, self.headers.get("Content-Type", "")))
        if os.path.exists(path + ".hang"):
            while True:
                time.sleep(60)
        if os.path.exists(path + ".trickle"):
            with open(path + ".trickle") as f:
                length = int(f.read().strip() or "100058")
            self.send_response(200)
            self.send_header("Content-Type", "application/octet-stream")
            self.send_header("Content-Length", str(length))
            self.end_headers()
            self.wfile.flush()
            # Ends with the length, or earlier when the client goes away.
            for _ in range(length):
                time.sleep(1)
                self.wfile.write(b" ")
                self.wfile.flush()
            return
        if os.path.exists(path + ".redirect"):
            with open(path + ".redirect") as f:
                location = f.read().strip()
            self.send_response(302)
            self.send_header("Location", location)
            self.send_header("Content-Length", "0")
            self.end_headers()
            return
        if not path.startswith(root + os.sep) or not os.path.isfile(path):
            self.send_error(404)
            return
        with open(path, "rb") as f:
            data = f.read()
        self.send_response(200)
        self.send_header("Content-Type", "application/octet-stream")
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        # Small pieces with pauses, so a client sees the download progress step by step
        # (Qt reports progress at most every 100 ms).
        for i in range(0, len(data), 65536):
            self.wfile.write(data[i:i + 65536])
            self.wfile.flush()
            if len(data) > 65536:
                time.sleep(0.03)


class Server(ThreadingHTTPServer):
    daemon_threads = True

    def handle_error(self, request, client_address):
        pass  # clients that refuse the certificate or go away are part of the tests


ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
ctx.load_cert_chain(cert, key)
server = Server(("127.0.0.1", port), Handler)
server.socket = ctx.wrap_socket(server.socket, server_side=True, do_handshake_on_connect=False)
print("ready", flush=True)
server.serve_forever()
