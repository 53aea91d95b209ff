"""SMTP receiver for the mail tests: a real aiosmtpd server on 127.0.0.1.

Usage: smtp_receiver.py FOLDER [LOGIN:PASSWORD]

Listens on a free port and writes it to FOLDER/port once it accepts connections. Every message
received is decoded with Python's e-mail parser and written as FOLDER/<n>.json (envelope,
decoded headers in order, leaf parts with their type, Content-ID, file name and content), so
that the C++ tests can check what a mail reader would see. With LOGIN:PASSWORD the server
offers AUTH on the plain connection and accepts only that account.
"""

import asyncio
import base64
import email
import email.policy
import json
import os
import sys

from aiosmtpd.smtp import SMTP, AuthResult, LoginPassword


class Recorder:
    def __init__(self, folder):
        self.folder = folder
        self.count = 0

    async def handle_DATA(self, server, session, envelope):
        message = email.message_from_bytes(envelope.original_content or envelope.content,
                                           policy=email.policy.default)
        parts = []
        for part in message.walk():
            if part.is_multipart():
                continue
            payload = part.get_payload(decode=True) or b""
            entry = {
                "content_type": part.get_content_type(),
                "content_id": part.get("Content-ID"),
                "disposition": part.get_content_disposition(),
                "filename": part.get_filename(),
                "base64": base64.b64encode(payload).decode("ascii"),
            }
            if part.get_content_maintype() == "text":
                entry["text"] = payload.decode(part.get_content_charset() or "utf-8")
            parts.append(entry)
        login = session.auth_data.login.decode() if isinstance(session.auth_data, LoginPassword) else None
        summary = {
            "mail_from": envelope.mail_from,
            "rcpt_tos": envelope.rcpt_tos,
            "login": login,
            "headers": [[name, str(value)] for name, value in message.items()],
            "parts": parts,
        }
        self.count += 1
        target = os.path.join(self.folder, "%d.json" % self.count)
        with open(target + ".tmp", "w", encoding="utf-8") as out:
            json.dump(summary, out, ensure_ascii=False)
        os.rename(target + ".tmp", target)
        return "250 Message accepted"


def authenticator_for(account):
    login, password = account.split(":", 1)

    def authenticate(server, session, envelope, mechanism, auth_data):
        ok = (isinstance(auth_data, LoginPassword) and auth_data.login.decode() == login
              and auth_data.password.decode() == password)
        return AuthResult(success=ok, handled=False, auth_data=auth_data if ok else None)

    return authenticate


async def main():
    folder = sys.argv[1]
    account = sys.argv[2] if len(sys.argv) > 2 else None
    recorder = Recorder(folder)
    options = {}
    if account:
        options = {"authenticator": authenticator_for(account), "auth_require_tls": False}
    loop = asyncio.get_running_loop()
    server = await loop.create_server(lambda: SMTP(recorder, **options), "127.0.0.1", 0)
    port = server.sockets[0].getsockname()[1]
    with open(os.path.join(folder, "port.tmp"), "w") as out:
        out.write(str(port))
    os.rename(os.path.join(folder, "port.tmp"), os.path.join(folder, "port"))
    await server.serve_forever()


if __name__ == "__main__":
    asyncio.run(main())
