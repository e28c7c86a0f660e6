#!/usr/bin/python3
"""Authenticode signing of zarvo-launcher.exe with Debian's osslsigncode: SHA-256 digests and, when
a time-stamp server is given, an RFC 3161 time stamp, so that the signature stays valid after the
certificate expires. The certificate comes from the environment:

  ZARVO_SIGN_PFX=file.pfx            a PKCS#12 file with the certificate and its private key,
  ZARVO_SIGN_PFX_PASSWORD=…          and its password;
or
  ZARVO_SIGN_PKCS11_MODULE=…so       a hardware token's PKCS#11 module (opensc-pkcs11.so, …),
  ZARVO_SIGN_PKCS11_KEY=pkcs11:…     the key's PKCS#11 URI on it,
  ZARVO_SIGN_CERT=cert.pem           the certificate (with its chain),
  ZARVO_SIGN_PKCS11_PIN=…            and the token's PIN;
and
  ZARVO_SIGN_TIMESTAMP_URL=http://…  the time-stamp server (the certificate authority names one).

Without a certificate nothing is signed and one line says so. A password or PIN reaches
osslsigncode through a file only its owner can read (-readpass), never the command line, where
any user of the machine could read it.
Usage: sign_windows.py IN.exe OUT.exe (also imported by package_windows.py)."""
import os
import subprocess
import sys
import tempfile

UNSIGNED = ("zarvo-launcher.exe is not signed: no code-signing certificate "
            "(set ZARVO_SIGN_PFX, or ZARVO_SIGN_PKCS11_MODULE with ZARVO_SIGN_PKCS11_KEY and ZARVO_SIGN_CERT)")


class SigningError(Exception):
    pass


def certificate_options(env):
    """osslsigncode's options for the certificate the environment names and the secret that opens it;
    None when it names none."""
    if env.get("ZARVO_SIGN_PFX"):
        return ["-pkcs12", env["ZARVO_SIGN_PFX"]], env.get("ZARVO_SIGN_PFX_PASSWORD", "")
    if env.get("ZARVO_SIGN_PKCS11_MODULE"):
        missing = [name for name in ("ZARVO_SIGN_PKCS11_KEY", "ZARVO_SIGN_CERT") if not env.get(name)]
        if missing:
            raise SigningError("a PKCS#11 token needs " + " and ".join(missing))
        return (["-pkcs11module", env["ZARVO_SIGN_PKCS11_MODULE"], "-key", env["ZARVO_SIGN_PKCS11_KEY"],
                 "-certs", env["ZARVO_SIGN_CERT"]], env.get("ZARVO_SIGN_PKCS11_PIN", ""))
    return None


def sign(exe_in, exe_out, env=None):
    """Writes the signed program to exe_out and returns True, or returns False (having said why on
    standard error) when no certificate is given. Raises SigningError when signing fails."""
    env = os.environ if env is None else env
    chosen = certificate_options(env)
    if chosen is None:
        print(UNSIGNED, file=sys.stderr)
        return False
    options, secret = chosen
    with tempfile.TemporaryDirectory() as scratch:
        command = ["osslsigncode", "sign", *options, "-h", "sha256", "-n", "Zarvo Launcher"]
        if secret:
            secret_file = os.path.join(scratch, "secret")
            with open(os.open(secret_file, os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o600), "w") as handle:
                handle.write(secret)
            command += ["-readpass", secret_file]
        if env.get("ZARVO_SIGN_TIMESTAMP_URL"):
            command += ["-ts", env["ZARVO_SIGN_TIMESTAMP_URL"]]
        # Written beside the final name and renamed: a failed signing leaves no half program.
        partial = exe_out + ".signing"
        if os.path.lexists(partial):
            os.remove(partial)
        ran = subprocess.run([*command, "-in", exe_in, "-out", partial], capture_output=True, text=True)
        if ran.returncode != 0:
            if os.path.lexists(partial):
                os.remove(partial)
            raise SigningError("osslsigncode could not sign zarvo-launcher.exe: " +
                               (ran.stderr.strip() or ran.stdout.strip())[-2000:])
        os.replace(partial, exe_out)
    return True


if __name__ == "__main__":
    if len(sys.argv) != 3:
        sys.exit("usage: sign_windows.py IN.exe OUT.exe")
    try:
        signed = sign(sys.argv[1], sys.argv[2])
    except SigningError as error:
        sys.exit(f"sign_windows: {error}")
    print(f"signed {sys.argv[2]}" if signed else f"{sys.argv[2]} not written: unsigned")
