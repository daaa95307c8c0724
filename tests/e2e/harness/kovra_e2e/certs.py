"""A test CA and server certificates, made per run with the openssl command."""

import secrets
import subprocess
from dataclasses import dataclass
from pathlib import Path


@dataclass(frozen=True)
class Tls:
    ca_cert: Path
    server_cert: Path
    server_key: Path
    # Same names, signed by a CA nobody trusts: for tests of refused certificates.
    untrusted_cert: Path
    untrusted_key: Path


def _openssl(*args, cwd):
    subprocess.run(["openssl", *args], cwd=cwd, check=True,
                   stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)


def _ca(folder, name, subject):
    _openssl("req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
             "-nodes", "-keyout", f"{name}.key", "-out", f"{name}.pem", "-days", "3",
             "-subj", subject,
             "-addext", "basicConstraints=critical,CA:TRUE",
             "-addext", "keyUsage=critical,keyCertSign,cRLSign", cwd=folder)


def _leaf(folder, name, ca, hosts):
    (folder / f"{name}.ext").write_text(
        "basicConstraints=CA:FALSE\n"
        "keyUsage=critical,digitalSignature,keyEncipherment\n"
        "extendedKeyUsage=serverAuth\n"
        "subjectAltName=" + ",".join(f"DNS:{h}" for h in hosts) + "\n")
    _openssl("req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
             "-keyout", f"{name}.key", "-out", f"{name}.csr", "-subj", f"/CN={hosts[0]}",
             cwd=folder)
    _openssl("x509", "-req", "-in", f"{name}.csr", "-CA", f"{ca}.pem", "-CAkey", f"{ca}.key",
             "-set_serial", "0x" + secrets.token_hex(8), "-days", "2",
             "-extfile", f"{name}.ext", "-out", f"{name}.pem", cwd=folder)


def make(folder: Path, hosts) -> Tls:
    folder.mkdir(parents=True, exist_ok=True)
    hosts = list(hosts)
    _ca(folder, "ca", "/O=Kovra end-to-end tests/CN=Kovra E2E Test CA")
    _leaf(folder, "server", "ca", hosts)
    _ca(folder, "rogue-ca", "/O=Nobody/CN=Untrusted Test CA")
    _leaf(folder, "untrusted", "rogue-ca", hosts)
    return Tls(folder / "ca.pem", folder / "server.pem", folder / "server.key",
               folder / "untrusted.pem", folder / "untrusted.key")


def from_folder(folder: Path) -> Tls:
    return Tls(folder / "ca.pem", folder / "server.pem", folder / "server.key",
               folder / "untrusted.pem", folder / "untrusted.key")
