#!/usr/bin/env python3
"""An agent written with Python's standard HTTP server on a Unix socket.

Usage: unix_http_agent.py SOCKET_PATH COUNT OUTPUT
Answers COUNT event requests with 200, writes each request's method, path, X-Request-Id and
body as one JSON line to OUTPUT, then exits.
"""
import http.server
import json
import os
import socketserver
import sys

path, count, output = sys.argv[1], int(sys.argv[2]), sys.argv[3]


class Agent(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def do_POST(self):
        body = self.rfile.read(int(self.headers["Content-Length"]))
        with open(output, "a", encoding="utf-8") as out:
            out.write(json.dumps({"method": self.command, "path": self.path,
                                  "id": self.headers["X-Request-Id"],
                                  "body": body.decode("utf-8")}) + "\n")
        self.send_response(200)
        self.send_header("Content-Length", "2")
        self.end_headers()
        self.wfile.write(b"ok")

    def log_message(self, *args):
        pass


class Server(socketserver.UnixStreamServer):
    def get_request(self):
        request, _ = super().get_request()
        return request, ("local", 0)


if os.path.exists(path):
    os.unlink(path)
with Server(path, Agent) as server:
    for _ in range(count):
        server.handle_request()
os.unlink(path)
