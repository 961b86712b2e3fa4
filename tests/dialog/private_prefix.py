"""A wine prefix of a test's own: a copy of the suite's prefix with its own
wine server. A test that changes what every process of a prefix sees (the
DPI, file associations) would otherwise change it for every wine test
starting meanwhile, since ctest runs several side by side in one prefix."""
import os
import shutil
import subprocess

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
WINE = os.environ.get("ZEB_WINE") or os.path.join(ROOT, "scripts", "wine-run.sh")


def suite_prefix():
    return os.environ.get("ZEB_WINEPREFIX") or os.environ.get("WINEPREFIX") or os.path.join(ROOT, "build", "wineprefix")


class PrivatePrefix:
    """with PrivatePrefix(folder) as prefix: prefix.run([...]) runs a Windows
    program in the copy; the copy and its server are gone afterwards."""

    def __init__(self, folder):
        self.path = os.path.join(folder, "prefix")
        self.env = dict(os.environ, ZEB_WINEPREFIX=self.path, WINEPREFIX=self.path)

    def __enter__(self):
        shutil.rmtree(self.path, ignore_errors=True)
        os.makedirs(os.path.dirname(self.path), exist_ok=True)
        shutil.copytree(suite_prefix(), self.path, symlinks=True, ignore=shutil.ignore_patterns("*.lock"))
        return self

    def __exit__(self, *exc):
        self.stop_server()
        shutil.rmtree(self.path, ignore_errors=True)
        return False

    def run(self, args, timeout=300, env=None):
        """(status, output) of a Windows program run under wine in the copy."""
        done = subprocess.run([WINE, *args], env=dict(self.env, **(env or {})), stdout=subprocess.PIPE,
                              stderr=subprocess.STDOUT, timeout=timeout)
        return done.returncode, done.stdout.decode("latin-1").replace("\r", "")

    def popen(self, args, env=None):
        return subprocess.Popen([WINE, *args], env=dict(self.env, **(env or {})))

    def stop_server(self):
        subprocess.run(["wineserver", "-k"], env=self.env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                       timeout=60)

    def set_registry(self, key, name, kind, value):
        """Sets a value (name None: the key's default) and ends the server, so
        that the next process starts with it: wine reads the DPI once, when a
        process starts."""
        args = ["reg", "add", key] + (["/ve"] if name is None else ["/v", name]) + ["/t", kind, "/d", str(value),
                                                                                     "/f"]
        status, out = self.run(args, timeout=120)
        if status != 0:
            raise SystemExit(f"could not set {key} {name}:\n{out}")
        self.stop_server()

    def set_dpi(self, dpi):
        self.set_registry(r"HKCU\Control Panel\Desktop", "LogPixels", "REG_DWORD", dpi)
