#!/usr/bin/env python3
"""The HTTP/1.1 peer of the network library's tests, on python3's http.server.

Usage: httpd.py PORTFILE ROOT
Listens on 127.0.0.1 at a port the system chooses and writes that port into PORTFILE. Files under
ROOT are served with their length; the paths below answer as their names say:
  /chunked              a chunked body of two chunks, 5 and 3 bytes
  /redirect/N           302 to /redirect/N-1 while N > 0, then 200 "end"
  /auth                 401 unless the Basic credentials are user:secret
  /missing              404 with a body; /error 500 with a body
  /echo/...             the request target as the body
  /headers              the request head as the body
  POST /post            the request body as the body
  POST /upload          one line per multipart part: name, filename, type, SHA-256 of its data
  /hostile/longstatus   a status line of 2 MB
  /hostile/longheader   a header line that never ends
  /hostile/manyheaders  100000 headers, one each 5 ms
  /hostile/endless      200 without a length, bytes until the client leaves
  /hostile/hugelength   Content-Length 2^62, then bytes until the client leaves
  /hostile/bigchunk     a chunk size of 20 hex digits
  /hostile/short        Content-Length 100 and 10 bytes, then the close
  /hostile/tofile       302 to a file: URL
  /silent               never answers
"""
import cgi
import hashlib
import http.server
import io
import os
import socketserver
import sys
import time


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    root = "."

    def log_message(self, *args):
        pass

    def reply(self, status, body, headers=()):
        self.send_response(status)
        for name, value in headers:
            self.send_header(name, value)
        self.send_header("Content-Length", str(len(body)))
        self.send_header("Connection", "close")
        self.end_headers()
        self.wfile.write(body)
        self.close_connection = True

    def raw(self, data):
        try:
            self.wfile.write(data)
            self.wfile.flush()
        except OSError:
            pass
        self.close_connection = True

    def endless(self):
        block = b"x" * 65536
        try:
            while True:
                self.wfile.write(block)
        except OSError:
            pass
        self.close_connection = True

    def do_GET(self):
        p = self.path
        if p == "/chunked":
            self.raw(b"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nConnection: close\r\n\r\n"
                     b"5\r\nhello\r\n3;ext=1\r\nabc\r\n0\r\n\r\n")
        elif p.startswith("/redirect/"):
            n = int(p.rsplit("/", 1)[1])
            if n > 0:
                self.reply(302, b"redirect %d" % n, [("Location", "/redirect/%d" % (n - 1))])
            else:
                self.reply(200, b"end")
        elif p == "/auth":
            if self.headers.get("Authorization") == "Basic dXNlcjpzZWNyZXQ=":
                self.reply(200, b"welcome")
            else:
                self.reply(401, b"who are you", [("WWW-Authenticate", 'Basic realm="t"')])
        elif p == "/missing":
            self.reply(404, b"not here")
        elif p == "/error":
            self.reply(500, b"server broke")
        elif p.startswith("/echo/"):
            self.reply(200, p.encode("latin-1"))
        elif p == "/headers":
            self.reply(200, str(self.headers).encode("latin-1"))
        elif p == "/hostile/longstatus":
            self.raw(b"HTTP/1.1 200 " + b"O" * (2 << 20) + b"\r\n\r\n")
        elif p == "/hostile/longheader":
            self.raw(b"HTTP/1.1 200 OK\r\nX-Long: ")
            self.endless()
        elif p == "/hostile/manyheaders":
            self.raw(b"HTTP/1.1 200 OK\r\n")
            try:
                for i in range(100000):
                    self.wfile.write(b"X-H%d: v\r\n" % i)
                    self.wfile.flush()
                    time.sleep(0.005)
            except OSError:
                pass
        elif p == "/hostile/endless":
            self.raw(b"HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n")
            self.endless()
        elif p == "/hostile/hugelength":
            self.raw(b"HTTP/1.1 200 OK\r\nContent-Length: %d\r\n\r\n" % (1 << 62))
            self.endless()
        elif p == "/hostile/bigchunk":
            self.raw(b"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n" + b"1" * 20 + b"\r\nabc")
        elif p == "/hostile/short":
            self.raw(b"HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n0123456789")
        elif p == "/hostile/tofile":
            self.reply(302, b"", [("Location", "file:///etc/passwd")])
        elif p == "/silent":
            time.sleep(30)
            self.close_connection = True
        else:
            path = os.path.join(self.root, p.lstrip("/"))
            if not os.path.isfile(path):
                self.reply(404, b"no file")
                return
            with open(path, "rb") as f:
                self.reply(200, f.read())

    def do_POST(self):
        length = int(self.headers.get("Content-Length", "0"))
        body = self.rfile.read(length)
        if self.path == "/upload":
            env = {"REQUEST_METHOD": "POST", "CONTENT_TYPE": self.headers["Content-Type"],
                   "CONTENT_LENGTH": str(length)}
            form = cgi.FieldStorage(fp=io.BytesIO(body), environ=env, keep_blank_values=True)
            lines = []
            for item in form.list:
                data = item.file.read() if item.filename else item.value.encode("latin-1")
                lines.append("%s %s %s %s" % (item.name, item.filename or "-",
                                             item.type if item.filename else "-",
                                             hashlib.sha256(data).hexdigest()))
            self.reply(200, ("\n".join(lines)).encode("latin-1"))
        else:
            self.reply(200, body)


class Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True
    allow_reuse_address = True


def main():
    Handler.root = sys.argv[2]
    server = Server(("127.0.0.1", 0), Handler)
    with open(sys.argv[1] + ".tmp", "w") as f:
        f.write(str(server.server_address[1]))
    os.rename(sys.argv[1] + ".tmp", sys.argv[1])
    server.serve_forever()


if __name__ == "__main__":
    main()
