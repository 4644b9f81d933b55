#!/usr/bin/python3
"""A small HTTPS server for the self-update tests, listening on loopback only.

Usage: update_server.py ROOT CERT KEY
Prints the port it listens on, then serves until stopped:
  /files/NAME       ROOT/NAME with its Content-Length
  /status/CODE      that status with an empty body
  /cut/NAME         announces ROOT/NAME's length, sends half of it, then drops the connection
  /nolength/NAME    ROOT/NAME without Content-Length, ended by closing the connection
  /chunks           1000 bytes announced, sent as 300, 300, 300 and 100 bytes with pauses
  /stall            announces 10 bytes and sends none for 30 seconds
  /slow             20000 bytes announced, sent as ten pieces 0.3 seconds apart (6.7 kB/s)
  /trickle          1000 bytes announced, sent 3 bytes every 0.25 seconds (12 bytes/s)
  /huge             announces 2**50 bytes (1 PiB), sends 1000 of them, then drops the connection
  /redirect/NAME    302 to /files/NAME
  /gated/NAME       ROOT/NAME with its Content-Length: the first half in two pieces, the rest
                    in two more once ROOT/NAME.open exists (at most 60 seconds later)
Each request appends "PATH<TAB>User-Agent" to ROOT/requests.log.
"""
import http.server
import os
import socket
import ssl
import sys
import time

ROOT = sys.argv[1]


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def file_bytes(self, name):
        path = os.path.join(ROOT, os.path.basename(name))
        with open(path, "rb") as f:
            return f.read()

    def do_GET(self):
        with open(os.path.join(ROOT, "requests.log"), "a") as log:
            log.write("%s\t%s\n" % (self.path, self.headers.get("User-Agent", "")))
        parts = self.path.split("/", 2)
        kind = parts[1] if len(parts) > 1 else ""
        name = parts[2] if len(parts) > 2 else ""
        try:
            if kind == "files":
                self.send_body(self.file_bytes(name))
            elif kind == "status":
                self.send_response(int(name))
                if int(name) != 204:
                    self.send_header("Content-Length", "0")
                self.end_headers()
            elif kind == "cut":
                body = self.file_bytes(name)
                self.send_response(200)
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                self.wfile.write(body[: len(body) // 2])
                self.wfile.flush()
                self.close_connection = True
                self.connection.shutdown(socket.SHUT_RDWR)
            elif kind == "nolength":
                body = self.file_bytes(name)
                self.send_response(200)
                self.send_header("Connection", "close")
                self.end_headers()
                self.wfile.write(body)
                self.wfile.flush()
                self.close_connection = True
            elif kind == "chunks":
                self.send_response(200)
                self.send_header("Content-Length", "1000")
                self.end_headers()
                self.wfile.flush()
                for size in (300, 300, 300, 100):
                    self.wfile.write(b"x" * size)
                    self.wfile.flush()
                    time.sleep(0.25)
            elif kind == "slow":
                self.send_response(200)
                self.send_header("Content-Length", "20000")
                self.end_headers()
                self.wfile.flush()
                for _ in range(10):
                    time.sleep(0.3)
                    self.wfile.write(b"s" * 2000)
                    self.wfile.flush()
            elif kind == "trickle":
                self.send_response(200)
                self.send_header("Content-Length", "1000")
                self.end_headers()
                self.wfile.flush()
                for sent in range(0, 1000, 3):
                    self.wfile.write(b"t" * min(3, 1000 - sent))
                    self.wfile.flush()
                    time.sleep(0.25)
            elif kind == "huge":
                self.send_response(200)
                self.send_header("Content-Length", str(2**50))
                self.end_headers()
                self.wfile.write(b"h" * 1000)
                self.wfile.flush()
                self.close_connection = True
                self.connection.shutdown(socket.SHUT_RDWR)
            elif kind == "stall":
                self.send_response(200)
                self.send_header("Content-Length", "10")
                self.end_headers()
                self.wfile.flush()
                time.sleep(30)
            elif kind == "gated":
                body = self.file_bytes(name)
                self.send_response(200)
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                quarter = len(body) // 4
                bounds = [0, quarter, 2 * quarter, 3 * quarter, len(body)]
                gate = os.path.join(ROOT, os.path.basename(name) + ".open")
                for piece in range(4):
                    if piece == 2:
                        deadline = time.monotonic() + 60
                        while not os.path.exists(gate) and time.monotonic() < deadline:
                            time.sleep(0.05)
                    self.wfile.write(body[bounds[piece]:bounds[piece + 1]])
                    self.wfile.flush()
                    time.sleep(0.2)
            elif kind == "redirect":
                self.send_response(302)
                self.send_header("Location", "/files/" + name)
                self.send_header("Content-Length", "0")
                self.end_headers()
            else:
                self.send_body(b"not here", 404)
        except FileNotFoundError:
            self.send_body(b"not here", 404)
        except (BrokenPipeError, ConnectionResetError, ssl.SSLError):
            pass

    def send_body(self, body, status=200):
        self.send_response(status)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)


def main():
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    server.daemon_threads = True
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(sys.argv[2], sys.argv[3])
    server.socket = context.wrap_socket(server.socket, server_side=True)
    print(server.server_address[1], flush=True)
    server.serve_forever()


if __name__ == "__main__":
    main()
