#!/usr/bin/python3
"""Authenticode signing of the release zarvo-launcher.exe as scripts/sign_windows.py does it, with a
throwaway certificate authority, code-signing certificate (in a password-protected PFX) and
time-stamp authority made here by openssl; the RFC 3161 server is `openssl ts` behind a small HTTP
server on 127.0.0.1. osslsigncode verifies the signature and its time stamp against that
authority; a changed byte fails verification; without a certificate the program is left unsigned
with one line saying so; a wrong password fails and leaves nothing behind. The same certificate's key
on a PKCS#11 token (SoftHSM, in the test's own folder) signs as a hardware token would.
Usage: sign_e2e.py ZARVO_LAUNCHER_EXE SOURCE_DIR."""
import http.server
import os
import shutil
import subprocess
import sys
import tempfile
import threading

exe, source = sys.argv[1], sys.argv[2]
sys.path.insert(0, os.path.join(source, "scripts"))
import sign_windows  # noqa: E402

work = tempfile.mkdtemp()
failures = []


def check(what, ok, detail=""):
    print(("ok: " if ok else "FAILED: ") + what + ("" if ok or not detail else f"\n{detail}"), flush=True)
    if not ok:
        failures.append(what)


def openssl(*args):
    subprocess.run(["openssl", *args], cwd=work, check=True, capture_output=True)


def certificate(name, subject, extensions):
    """A key and a certificate for it signed by the throwaway authority."""
    with open(os.path.join(work, f"{name}.ext"), "w") as handle:
        handle.write(extensions)
    openssl("req", "-newkey", "rsa:2048", "-nodes", "-keyout", f"{name}.key", "-subj", subject, "-out", f"{name}.csr")
    openssl("x509", "-req", "-in", f"{name}.csr", "-CA", "ca.pem", "-CAkey", "ca.key", "-CAcreateserial",
            "-days", "2", "-sha256", "-extfile", f"{name}.ext", "-out", f"{name}.pem")


TS_CONFIG = """[ tsa ]
default_tsa = here
[ here ]
serial = {serial}
crypto_device = builtin
signer_digest = sha256
default_policy = 1.2.3.4.1
digests = sha256, sha384, sha512
accuracy = secs:1
ess_cert_id_alg = sha256
"""


class TimeStamps(http.server.BaseHTTPRequestHandler):
    """An RFC 3161 server: each POSTed request answered by `openssl ts -reply`."""

    def log_message(self, *args):
        pass

    def do_POST(self):
        query = os.path.join(work, f"query-{threading.get_ident()}")
        reply = query + ".reply"
        with open(query, "wb") as handle:
            handle.write(self.rfile.read(int(self.headers.get("Content-Length") or 0)))
        ran = subprocess.run(["openssl", "ts", "-reply", "-config", "ts.cnf", "-queryfile", query, "-inkey", "tsa.key",
                              "-signer", "tsa.pem", "-chain", "ca.pem", "-out", reply], cwd=work, capture_output=True)
        body = open(reply, "rb").read() if ran.returncode == 0 else b""
        self.send_response(200 if body else 500)
        self.send_header("Content-Type", "application/timestamp-reply")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)


def verify(path):
    ran = subprocess.run(["osslsigncode", "verify", "-in", path, "-CAfile", os.path.join(work, "ca.pem"),
                          "-TSA-CAfile", os.path.join(work, "ca.pem")], capture_output=True, text=True)
    return ran.returncode, ran.stdout + ran.stderr


server = None
try:
    openssl("req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", "ca.key", "-subj", "/CN=Zarvo Test CA",
            "-days", "2", "-sha256", "-addext", "basicConstraints=critical,CA:TRUE",
            "-addext", "keyUsage=critical,keyCertSign,cRLSign", "-out", "ca.pem")
    certificate("signer", "/CN=Zarvo Test Publisher",
                "basicConstraints=CA:FALSE\nkeyUsage=critical,digitalSignature\nextendedKeyUsage=codeSigning\n")
    certificate("tsa", "/CN=Zarvo Test Time Stamps",
                "basicConstraints=CA:FALSE\nkeyUsage=critical,digitalSignature\n"
                "extendedKeyUsage=critical,timeStamping\n")
    openssl("pkcs12", "-export", "-inkey", "signer.key", "-in", "signer.pem", "-certfile", "ca.pem",
            "-passout", "pass:pfx-Pw-8842", "-out", "signer.pfx")
    with open(os.path.join(work, "ts.cnf"), "w") as handle:
        handle.write(TS_CONFIG.format(serial=os.path.join(work, "serial")))
    with open(os.path.join(work, "serial"), "w") as handle:
        handle.write("01\n")
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), TimeStamps)
    threading.Thread(target=server.serve_forever, daemon=True).start()

    env = {"ZARVO_SIGN_PFX": os.path.join(work, "signer.pfx"), "ZARVO_SIGN_PFX_PASSWORD": "pfx-Pw-8842",
           "ZARVO_SIGN_TIMESTAMP_URL": f"http://127.0.0.1:{server.server_address[1]}/"}
    signed = os.path.join(work, "zarvo-launcher.exe")
    check("the release program is signed", sign_windows.sign(exe, signed, env) and os.path.getsize(signed) > 0)
    status, said = verify(signed)
    check("osslsigncode verifies it against the authority", status == 0 and "Signature verification: ok" in said, said)
    check("with SHA-256 digests", "sha256" in said.lower(), said)
    # (osslsigncode 2.5, Debian 12's, names no time-stamp signer; later ones do, and word it otherwise)
    check("and a time stamp verified against the time-stamp authority",
          "Timestamp Server Signature verification: ok" in said or
          ("Zarvo Test Time Stamps" in said and "Timestamp verification: ok" in said), said)
    status, said = verify(exe)
    check("the unsigned build does not verify", status != 0)

    changed = os.path.join(work, "changed.exe")
    shutil.copyfile(signed, changed)
    with open(changed, "r+b") as handle:
        handle.seek(os.path.getsize(changed) // 2)
        byte = handle.read(1)
        handle.seek(-1, os.SEEK_CUR)
        handle.write(bytes([byte[0] ^ 0xFF]))
    status, said = verify(changed)
    check("a changed byte fails verification", status != 0 and "MISMATCH" in said, said)

    # The key on a token: SoftHSM's PKCS#11 module, its tokens in this test's folder.
    os.environ["SOFTHSM2_CONF"] = os.path.join(work, "softhsm2.conf")
    os.makedirs(os.path.join(work, "tokens"))
    with open(os.environ["SOFTHSM2_CONF"], "w") as handle:
        handle.write(f"directories.tokendir = {os.path.join(work, 'tokens')}\n")
    openssl("pkcs8", "-topk8", "-nocrypt", "-in", "signer.key", "-out", "signer.p8")
    for command in (["--init-token", "--free", "--label", "zarvo", "--pin", "4321-pin", "--so-pin", "8765-so"],
                    ["--import", os.path.join(work, "signer.p8"), "--token", "zarvo", "--label", "codesign", "--id",
                     "01", "--pin", "4321-pin"]):
        subprocess.run(["softhsm2-util", *command], check=True, capture_output=True)
    with open(os.path.join(work, "chain.pem"), "w") as handle:
        handle.write(open(os.path.join(work, "signer.pem")).read() + open(os.path.join(work, "ca.pem")).read())
    token_signed = os.path.join(work, "token.exe")
    check("a key on a PKCS#11 token signs it", sign_windows.sign(exe, token_signed, {
        "ZARVO_SIGN_PKCS11_MODULE": "/usr/lib/softhsm/libsofthsm2.so",
        "ZARVO_SIGN_PKCS11_KEY": "pkcs11:token=zarvo;object=codesign;type=private",
        "ZARVO_SIGN_CERT": os.path.join(work, "chain.pem"), "ZARVO_SIGN_PKCS11_PIN": "4321-pin"}))
    status, said = verify(token_signed)
    check("and it verifies", status == 0 and "Signature verification: ok" in said, said)

    # Without a certificate: unsigned, said in one line.
    unsigned_out = os.path.join(work, "unsigned.exe")
    ran = subprocess.run([sys.executable, os.path.join(source, "scripts", "sign_windows.py"), exe, unsigned_out],
                         env={"PATH": os.environ["PATH"]}, capture_output=True, text=True)
    check("without a certificate nothing is signed, in one line",
          ran.returncode == 0 and ran.stderr == sign_windows.UNSIGNED + "\n" and not os.path.exists(unsigned_out),
          ran.stderr)
    # A wrong password: a failure that names osslsigncode, and no program half written.
    wrong_out = os.path.join(work, "wrong.exe")
    try:
        sign_windows.sign(exe, wrong_out, dict(env, ZARVO_SIGN_PFX_PASSWORD="wrong"))
        check("a wrong password fails", False)
    except sign_windows.SigningError as error:
        check("a wrong password fails, nothing written",
              str(error).startswith("osslsigncode could not sign zarvo-launcher.exe: ") and
              not os.path.exists(wrong_out) and not os.path.exists(wrong_out + ".signing") and
              "pfx-Pw-8842" not in str(error), str(error))
finally:
    if server:
        server.shutdown()
    shutil.rmtree(work, ignore_errors=True)

print(f"{len(failures)} failed")
sys.exit(1 if failures else 0)
