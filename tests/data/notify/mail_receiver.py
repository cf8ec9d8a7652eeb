"""A mail server for the notification tests (Debian's python3-aiosmtpd):
STARTTLS with the certificate and key given, required before anything
else, and a login of USER and PASSWORD. Records each mail as a line of
FOLDER/mail.jsonl: sender, recipients, decoded subject and body, whether
the session was TLS and logged in. Says its port on standard error.

usage: mail_receiver.py FOLDER PORT CERT KEY USER PASSWORD"""
import email
import email.header
import email.policy
import json
import os
import ssl
import sys
import threading

from aiosmtpd.controller import Controller
from aiosmtpd.smtp import AuthResult

folder, port, cert, key, user, password = sys.argv[1:7]


class Handler:
    async def handle_DATA(self, server, session, envelope):
        mail = email.message_from_bytes(envelope.content, policy=email.policy.default)
        record = {'from': envelope.mail_from, 'to': envelope.rcpt_tos,
                  'subject': str(mail['subject']), 'body': mail.get_content(),
                  'date': str(mail['date']), 'tls': session.ssl is not None, 'login': bool(session.authenticated)}
        with open(os.path.join(folder, 'mail.jsonl'), 'a') as log:
            log.write(json.dumps(record) + '\n')
        return '250 OK'


def authenticate(server, session, envelope, mechanism, auth_data):
    good = auth_data.login == user.encode() and auth_data.password == password.encode()
    return AuthResult(success=good)


context = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
context.load_cert_chain(cert, key)
controller = Controller(Handler(), hostname='127.0.0.1', port=int(port), tls_context=context,
                        require_starttls=True, authenticator=authenticate, auth_required=True)
controller.start()
print('listening on', port, file=sys.stderr, flush=True)
threading.Event().wait()
