"""A private network and mount namespace for the e2e runs and the page
benchmarks: lo up with 198.18.0.1/32, test host names in a private
/etc/hosts, and a certificate authority made at run time added to the trust
bundle. All of it is seen inside the namespace only and goes with it.

    if os.environ.get(private_net.INNER) != "1":
        private_net.reenter(__file__)   # as root; does not come back
    private_net.bring_up()
    with tempfile.TemporaryDirectory() as tmp:
        certs = private_net.name_and_trust(tmp, ["api.example.test"])
"""
import os
import ssl
import subprocess
import sys

ADDR = "198.18.0.1"
CA_BUNDLE = "/etc/ssl/certs/ca-certificates.crt"
INNER = "TAVU_NETNS_INNER"  # set once the script runs inside the namespace


def sh(*cmd, **kw):
    subprocess.run(cmd, check=True, **kw)


def reenter(script):
    """Runs `script` again, with the same arguments, in a new namespace."""
    env = dict(os.environ, **{INNER: "1"})
    os.execvpe("unshare", ["unshare", "--net", "--mount", "--propagation", "private", "--",
                           sys.executable, os.path.abspath(script)] + sys.argv[1:], env)


def bring_up():
    sh("ip", "link", "set", "lo", "up")
    sh("ip", "addr", "add", f"{ADDR}/32", "dev", "lo")


def make_certificates(d, hosts):
    """A throwaway CA (d/ca.pem) and a server certificate for `hosts`
    (d/server.pem, d/server.key)."""
    q = dict(capture_output=True)
    sh("openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2",
       "-keyout", f"{d}/ca.key", "-out", f"{d}/ca.pem", "-subj", "/CN=tavu e2e test CA",
       "-addext", "basicConstraints=critical,CA:TRUE", "-addext", "keyUsage=critical,keyCertSign,cRLSign", **q)
    sh("openssl", "req", "-newkey", "rsa:2048", "-nodes", "-keyout", f"{d}/server.key",
       "-out", f"{d}/server.csr", "-subj", f"/CN={hosts[0]}", **q)
    with open(f"{d}/ext.cnf", "w") as f:
        f.write("subjectAltName=" + ",".join(f"DNS:{h}" for h in hosts) +
                "\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n")
    sh("openssl", "x509", "-req", "-in", f"{d}/server.csr", "-CA", f"{d}/ca.pem", "-CAkey", f"{d}/ca.key",
       "-CAcreateserial", "-days", "2", "-out", f"{d}/server.pem", "-extfile", f"{d}/ext.cnf", **q)


def name_and_trust(tmp, hosts):
    """Names `hosts` as ADDR and trusts a new CA whose server certificate
    covers them; answers the folder that holds the certificates."""
    certs = os.path.join(tmp, "certs")
    os.makedirs(certs)
    make_certificates(certs, hosts)
    with open(os.path.join(tmp, "hosts"), "w") as f:
        f.write(f"127.0.0.1 localhost\n{ADDR} {' '.join(hosts)}\n")
    sh("mount", "--bind", os.path.join(tmp, "hosts"), "/etc/hosts")
    bundle = os.path.join(tmp, "bundle.crt")
    with open(bundle, "wb") as out:
        for p in (CA_BUNDLE, os.path.join(certs, "ca.pem")):
            with open(p, "rb") as f:
                out.write(f.read())
    sh("mount", "--bind", bundle, CA_BUNDLE)
    return certs


def tls_context(certs):
    tls = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    tls.load_cert_chain(os.path.join(certs, "server.pem"), os.path.join(certs, "server.key"))
    return tls
