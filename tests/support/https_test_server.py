#!/usr/bin/env python3
"""Serves a folder over HTTPS (and optionally plain HTTP) on 127.0.0.1 for tests.

A request for PATH whose file PATH.redirect exists is answered 302 with that file's text as the
Location; one whose file PATH.stall exists is answered only after that many seconds. Each chosen port is written to its port file once the socket listens.
"""
import argparse
import functools
import http.server
import os
import ssl
import sys
import threading
import time


class Handler(http.server.SimpleHTTPRequestHandler):
    def do_GET(self):
        local = self.translate_path(self.path)
        stall = local + ".stall"
        if os.path.isfile(stall):
            with open(stall, encoding="utf-8") as f:
                time.sleep(float(f.read().strip()))
        redirect = local + ".redirect"
        if os.path.isfile(redirect):
            with open(redirect, encoding="utf-8") as f:
                location = f.read().strip()
            self.send_response(302)
            self.send_header("Location", location)
            self.send_header("Content-Length", "0")
            self.end_headers()
            return
        super().do_GET()

    def log_message(self, format, *args):
        pass


def publish_port(server, port_file):
    temporary = port_file + ".tmp"
    with open(temporary, "w", encoding="utf-8") as f:
        f.write(str(server.server_address[1]))
    os.replace(temporary, port_file)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--root", required=True)
    parser.add_argument("--cert", required=True)
    parser.add_argument("--key", required=True)
    parser.add_argument("--port-file", required=True)
    parser.add_argument("--http-port-file")
    options = parser.parse_args()

    handler = functools.partial(Handler, directory=options.root)
    https = http.server.ThreadingHTTPServer(("127.0.0.1", 0), handler)
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(options.cert, options.key)
    https.socket = context.wrap_socket(https.socket, server_side=True)
    servers = [https]
    if options.http_port_file:
        plain = http.server.ThreadingHTTPServer(("127.0.0.1", 0), handler)
        servers.append(plain)
        publish_port(plain, options.http_port_file)
        threading.Thread(target=plain.serve_forever, daemon=True).start()
    publish_port(https, options.port_file)
    sys.stdout.flush()
    https.serve_forever()


if __name__ == "__main__":
    main()
