"""An S3-compatible store on 127.0.0.1 for the push tests: s3rver (pinned by scripts/s3rver) or
moto's server (Debian's python3-moto, scripts/moto) keeps the objects, and in front of it a proxy of
ours checks every request's AWS Signature Version 4 with botocore (Debian's awscli), which neither
does itself, and the payload's SHA-256. The proxy also logs each request in order and can refuse,
slow down, hold or cut chosen ones."""
import hashlib
import http.client
import json
import http.server
import os
import re
import socketserver
import subprocess
import threading
import time
import urllib.parse

import awscli  # noqa: F401  (puts Debian's vendored botocore on the path)
from botocore.auth import S3SigV4Auth  # noqa: E402
from botocore.awsrequest import AWSRequest  # noqa: E402
from botocore.credentials import Credentials  # noqa: E402

KEY_ID = "S3RVER"  # s3rver's own account: the key the store knows
SECRET = "S3RVER"
SOURCE = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))


def client_env():
    """This environment without the launcher's and AWS's own settings, with the store's credentials:
    what the push, aws and the launcher run with in these tests."""
    env = {k: v for k, v in os.environ.items() if not k.startswith(("ZARVO_", "GAME_", "AWS_"))}
    env.update({"AWS_ACCESS_KEY_ID": KEY_ID, "AWS_SECRET_ACCESS_KEY": SECRET, "AWS_DEFAULT_REGION": "us-east-1",
                "AWS_CONFIG_FILE": os.devnull, "AWS_SHARED_CREDENTIALS_FILE": os.devnull,
                "ASAN_OPTIONS": "detect_leaks=0"})
    return env


def start_s3rver(folder, bucket):
    """s3rver on a free port of 127.0.0.1 with one bucket: (process, "http://127.0.0.1:PORT")."""
    program = subprocess.run(["bash", os.path.join(SOURCE, "scripts", "s3rver", "install.sh")],
                             check=True, capture_output=True, text=True).stdout.strip()
    # s3rver makes its listings' continuation tokens with DES, which Node.js 20's OpenSSL keeps in
    # its legacy provider: without it, any listing past 1,000 keys fails with InternalError.
    env = dict(os.environ, NODE_OPTIONS="--openssl-legacy-provider")
    process = subprocess.Popen([program, "-d", folder, "-a", "127.0.0.1", "-p", "0", "--configure-bucket", bucket],
                               stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True, env=env)
    deadline = time.time() + 30
    while time.time() < deadline:
        line = process.stdout.readline()
        found = re.search(r"listening on 127\.0\.0\.1:(\d+)", line)
        if found:
            # Its request log keeps coming: read it away so the pipe never fills.
            threading.Thread(target=lambda: [None for _ in process.stdout], daemon=True).start()
            return process, f"http://127.0.0.1:{found.group(1)}"
        if not line and process.poll() is not None:
            break
    process.kill()
    raise RuntimeError("s3rver did not start")


def start_moto(bucket):
    """moto's S3 server on a free port of 127.0.0.1 with one bucket: (process, "http://127.0.0.1:PORT")."""
    packages = subprocess.run(["bash", os.path.join(SOURCE, "scripts", "moto", "install.sh")],
                              check=True, capture_output=True, text=True).stdout.strip()
    with socketserver.TCPServer(("127.0.0.1", 0), None) as probe:
        port = probe.server_address[1]
    env = dict(os.environ, PYTHONPATH=packages)
    process = subprocess.Popen(["/usr/bin/python3", "-m", "moto.server", "-H", "127.0.0.1", "-p", str(port)],
                               env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    url = f"http://127.0.0.1:{port}"
    deadline = time.time() + 30
    while time.time() < deadline and process.poll() is None:
        try:
            connection = http.client.HTTPConnection("127.0.0.1", port, timeout=5)
            connection.request("PUT", f"/{bucket}")
            if connection.getresponse().status == 200:
                # Players read without credentials: as an operator makes a bucket public on S3.
                policy = json.dumps({"Version": "2012-10-17", "Statement": [
                    {"Effect": "Allow", "Principal": "*", "Action": "s3:GetObject",
                     "Resource": f"arn:aws:s3:::{bucket}/*"}]})
                subprocess.run(["/usr/bin/aws", "--endpoint-url", url, "s3api", "put-bucket-policy", "--bucket",
                                bucket, "--policy", policy], env=client_env(), check=True, capture_output=True,
                               timeout=60)
                return process, url
        except OSError:
            time.sleep(0.2)
    process.kill()
    raise RuntimeError("moto did not start")


def start_store(kind, folder, bucket):
    """The store of that kind ("s3rver" or "moto"): (process, url)."""
    return start_s3rver(folder, bucket) if kind == "s3rver" else start_moto(bucket)


def error_document(code, message):
    return (f'<?xml version="1.0" encoding="UTF-8"?>\n<Error><Code>{code}</Code>'
            f"<Message>{message}</Message></Error>").encode()


class SigningProxy:
    """Checks and forwards requests to `upstream`. `log` holds (method, path, query) of each
    request that passed, in order. `refuse_once[(method, key_suffix)] = (status, code)` answers
    the next such request with that S3 error; `hold_part` holds UploadPart number N until
    `release` is set; `delay` slows every write down. `complete_fault` upsets the next
    CompleteMultipartUpload once: ("error200", code) answers 200 with that error in the body, as S3
    may; "lose" passes it to the store and closes the connection without its answer.
    `cut_after = K` lets K writes through, then holds the next one (setting `cut`) until `release`
    is set: the test kills the push meanwhile. `on_write(path)` is called before each write is
    passed on. `anonymous_reads` lets unsigned GETs and HEADs through, as a public bucket serves
    players; `hold_read = suffix` holds such a read (setting `read_held`) until `read_release`.
    `most_writes_at_once` counts the writes that were in the store's hands together."""

    def __init__(self, upstream):
        self.upstream = urllib.parse.urlsplit(upstream)
        self.log = []
        self.refused = []
        self.refuse_once = {}
        self.hold_part = None
        self.holding = threading.Event()
        self.release = threading.Event()
        self.delay = 0.0
        self.complete_fault = None
        self.cut_after = None
        self.cut = threading.Event()
        self.on_write = None
        self.anonymous_reads = False
        self.hold_read = None
        self.read_held = threading.Event()
        self.read_release = threading.Event()
        self.writes_in_flight = 0
        self.most_writes_at_once = 0
        self.lock = threading.Lock()
        proxy = self

        class Handler(http.server.BaseHTTPRequestHandler):
            protocol_version = "HTTP/1.1"

            def log_message(self, *args):
                pass

            def answer(self, status, body, headers=()):
                self.send_response(status)
                for name, value in headers:
                    self.send_header(name, value)
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                if self.command != "HEAD":
                    self.wfile.write(body)

            def handle_any(self):
                length = int(self.headers.get("Content-Length") or 0)
                body = self.rfile.read(length) if length else b""
                anonymous = (proxy.anonymous_reads and self.command in ("GET", "HEAD")
                             and "Authorization" not in self.headers)
                if anonymous and proxy.hold_read and self.path.partition("?")[0].endswith(proxy.hold_read):
                    proxy.read_held.set()
                    proxy.read_release.wait(120)
                refusal = None if anonymous else proxy.check(self.command, self.path, self.headers, body)
                if refusal:
                    with proxy.lock:
                        proxy.refused.append((self.command, self.path, refusal[1]))
                    self.answer(refusal[0], error_document(refusal[1], refusal[2]),
                                [("Content-Type", "application/xml")])
                    return
                path, _, query = self.path.partition("?")
                with proxy.lock:
                    injected = None
                    for (method, suffix), fault in list(proxy.refuse_once.items()):
                        if method == self.command and path.endswith(suffix):
                            injected = fault
                            del proxy.refuse_once[(method, suffix)]
                            break
                    proxy.log.append((self.command, urllib.parse.unquote(path), query))
                if injected:
                    self.answer(injected[0], error_document(injected[1], "injected by the test"),
                                [("Content-Type", "application/xml")])
                    return
                completing = self.command == "POST" and "uploadId=" in query
                with proxy.lock:
                    fault = proxy.complete_fault if completing else None
                    if fault:
                        proxy.complete_fault = None
                if fault and fault[0] == "error200":
                    self.answer(200, error_document(fault[1], "injected by the test"),
                                [("Content-Type", "application/xml")])
                    return
                part = urllib.parse.parse_qs(query).get("partNumber")
                if part and proxy.hold_part == int(part[0]):
                    proxy.holding.set()
                    proxy.release.wait(120)
                    self.close_connection = True
                    return
                writing = self.command in ("PUT", "POST", "DELETE")
                if writing:
                    with proxy.lock:
                        cut_here = proxy.cut_after is not None and proxy.cut_after <= 0
                        if proxy.cut_after is not None:
                            proxy.cut_after -= 1
                    if cut_here:
                        proxy.cut.set()
                        proxy.release.wait(120)
                        self.close_connection = True
                        return
                    if proxy.on_write:
                        proxy.on_write(urllib.parse.unquote(path))
                    with proxy.lock:
                        proxy.writes_in_flight += 1
                        proxy.most_writes_at_once = max(proxy.most_writes_at_once, proxy.writes_in_flight)
                if writing and proxy.delay:
                    time.sleep(proxy.delay)
                upstream = http.client.HTTPConnection(proxy.upstream.hostname, proxy.upstream.port, timeout=120)
                headers = {name: value for name, value in self.headers.items()
                           if name.lower() not in ("host", "connection", "expect")}
                try:
                    upstream.request(self.command, self.path, body=body, headers=headers)
                    response = upstream.getresponse()
                    data = response.read()
                    if fault == "lose":
                        self.close_connection = True
                        return
                except (OSError, http.client.HTTPException) as error:
                    # As a gateway says it: the store behind did not answer whole.
                    self.answer(502, error_document("BadGateway", str(error)), [("Content-Type", "application/xml")])
                    return
                finally:
                    if writing:
                        with proxy.lock:
                            proxy.writes_in_flight -= 1
                passed = [(name, value) for name, value in response.getheaders()
                          if name.lower() not in ("content-length", "connection", "transfer-encoding", "keep-alive")]
                self.send_response(response.status)
                for name, value in passed:
                    self.send_header(name, value)
                self.send_header("Content-Length", response.getheader("Content-Length") or str(len(data)))
                self.end_headers()
                if self.command != "HEAD":
                    self.wfile.write(data)
                upstream.close()

            do_GET = do_PUT = do_POST = do_DELETE = do_HEAD = handle_any

        class Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
            daemon_threads = True

        self.server = Server(("127.0.0.1", 0), Handler)
        self.url = f"http://127.0.0.1:{self.server.server_address[1]}"
        threading.Thread(target=self.server.serve_forever, daemon=True).start()

    def stop(self):
        self.release.set()
        self.read_release.set()
        self.server.shutdown()

    def check(self, method, target, headers, body):
        """None, or (status, code, message) as S3 would refuse the request."""
        authorization = headers.get("Authorization", "")
        found = re.fullmatch(r"AWS4-HMAC-SHA256 Credential=([^/]+)/(\d{8})/([^/]+)/([^/]+)/aws4_request, "
                             r"SignedHeaders=([^,]+), Signature=([0-9a-f]{64})", authorization)
        if not found:
            return 403, "AccessDenied", "no Signature Version 4 authorization"
        key_id, _, region, service, signed, signature = found.groups()
        if key_id != KEY_ID:
            return 403, "InvalidAccessKeyId", "The AWS Access Key Id you provided does not exist in our records."
        declared = headers.get("x-amz-content-sha256", "")
        if declared != "UNSIGNED-PAYLOAD" and declared != hashlib.sha256(body).hexdigest():
            return 400, "XAmzContentSHA256Mismatch", "The provided 'x-amz-content-sha256' header does not match"
        names = signed.split(";")
        if "host" not in names or "x-amz-date" not in names:
            return 403, "AccessDenied", "host and x-amz-date must be signed"
        request = AWSRequest(method=method, url=f"http://{headers.get('Host')}{target}",
                             headers={name: headers.get(name, "") for name in names}, data=body)
        request.context["timestamp"] = headers.get("x-amz-date", "")
        signer = S3SigV4Auth(Credentials(KEY_ID, SECRET), service, region)
        canonical = signer.canonical_request(request)
        expected = signer.signature(signer.string_to_sign(request, canonical), request)
        if expected != signature:
            return 403, "SignatureDoesNotMatch", ("The request signature we calculated does not match the "
                                                  "signature you provided. Check your key and signing method.")
        return None

    def writes(self, since=0):
        """The (method, path, query) of the requests that change the bucket, from `since` on."""
        with self.lock:
            return [entry for entry in self.log[since:] if entry[0] in ("PUT", "POST", "DELETE")]
