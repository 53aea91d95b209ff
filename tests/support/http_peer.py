"""Loopback HTTP server standing for the master server in the master-server tests.

Usage: http_peer.py FOLDER ADDRESS PORT

Listens on ADDRESS:PORT (PORT 0: a free port) and writes the port to FOLDER/port once it
accepts connections. Answers come from FOLDER/answers.json, read at every request:
{"<last path segment>": [status, body], ..., "*": [status, body]}. Every request is appended
to FOLDER/requests.jsonl as {"path": ..., "authorization": ...} before it is answered.
"""

import http.server
import json
import os
import sys

FOLDER, ADDRESS, PORT = sys.argv[1], sys.argv[2], int(sys.argv[3])


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def do_GET(self):
        with open(os.path.join(FOLDER, "requests.jsonl"), "a", encoding="utf-8") as out:
            out.write(json.dumps({"path": self.path,
                                  "authorization": self.headers.get("Authorization", "")}) + "\n")
        with open(os.path.join(FOLDER, "answers.json"), encoding="utf-8") as answers_file:
            answers = json.load(answers_file)
        segment = self.path.rsplit("/", 1)[-1]
        status, body = answers.get(segment, answers.get("*", [404, ""]))
        data = body.encode("utf-8")
        self.send_response(status)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        self.wfile.write(data)

    def log_message(self, *args):
        pass


server = http.server.ThreadingHTTPServer((ADDRESS, PORT), Handler)
with open(os.path.join(FOLDER, "port.tmp"), "w") as out:
    out.write(str(server.server_address[1]))
os.rename(os.path.join(FOLDER, "port.tmp"), os.path.join(FOLDER, "port"))
server.serve_forever()
