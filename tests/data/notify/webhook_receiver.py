"""A webhook receiver for the notification tests: records every POST as a
line of FOLDER/received.jsonl (path, status answered, whether the signature
is the body's HMAC-SHA256 with the secret, the body) and answers 500 while
FOLDER/fail exists. Says its port on standard error."""
import hashlib
import hmac
import json
import os
import sys
from http.server import BaseHTTPRequestHandler, HTTPServer

folder = sys.argv[1]
with open(sys.argv[2], 'rb') as key_file:
    secret = key_file.read().rstrip(b'\r\n')


class Receiver(BaseHTTPRequestHandler):
    def do_POST(self):
        body = self.rfile.read(int(self.headers['Content-Length']))
        expected = 'sha256=' + hmac.new(secret, body, hashlib.sha256).hexdigest()
        signed = hmac.compare_digest(self.headers.get('X-Smdhost-Signature', ''), expected)
        status = 500 if os.path.exists(os.path.join(folder, 'fail')) else 200
        record = {'path': self.path, 'status': status, 'signed': signed,
                  'key': self.headers.get('Idempotency-Key', ''), 'body': json.loads(body)}
        with open(os.path.join(folder, 'received.jsonl'), 'a') as log:
            log.write(json.dumps(record) + '\n')
        self.send_response(status)
        self.send_header('Content-Length', '0')
        self.end_headers()

    def log_message(self, *args):
        pass


server = HTTPServer(('127.0.0.1', 0), Receiver)
print('listening on', server.server_address[1], file=sys.stderr, flush=True)
server.serve_forever()
