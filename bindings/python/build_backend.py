"""The package's own build backend: it zips the pure-Python sources into a
wheel with the standard library alone, so that `pip install bindings/python`
needs neither setuptools nor wheel nor a network connection."""
import base64
import hashlib
import io
import os
import tarfile
import zipfile

NAME = "quarnelite"
VERSION = "0.1.0"
HERE = os.path.dirname(os.path.abspath(__file__))
# An sdist holds the licence beside this file; the source tree, at its root.
LICENCE_PLACES = [os.path.join(HERE, "LICENSE"), os.path.join(HERE, "..", "..", "LICENSE")]
DIST_INFO = "%s-%s.dist-info" % (NAME, VERSION)

METADATA = """Metadata-Version: 2.1
Name: {name}
Version: {version}
Summary: ZIP archives through the Quarnelite library's flat C interface (ctypes)
Requires-Python: >=3.8
License: MIT
Classifier: License :: OSI Approved :: MIT License
Classifier: Programming Language :: Python :: 3
Classifier: Topic :: System :: Archiving :: Compression
Description-Content-Type: text/markdown

{readme}"""

WHEEL = """Wheel-Version: 1.0
Generator: quarnelite build_backend
Root-Is-Purelib: true
Tag: py3-none-any
"""


def _sources():
    package = os.path.join(HERE, NAME)
    for name in sorted(os.listdir(package)):
        if name.endswith(".py"):
            yield "%s/%s" % (NAME, name), os.path.join(package, name)


def _metadata():
    with open(os.path.join(HERE, "README.md"), encoding="utf-8") as file:
        return METADATA.format(name=NAME, version=VERSION, readme=file.read())


def _licence():
    for path in LICENCE_PLACES:
        if os.path.isfile(path):
            with open(path, "rb") as file:
                return file.read()
    raise FileNotFoundError("no LICENSE beside %s nor at the root of its tree" % HERE)


def _record_line(name, data):
    digest = base64.urlsafe_b64encode(hashlib.sha256(data).digest()).rstrip(b"=").decode()
    return "%s,sha256=%s,%d" % (name, digest, len(data))


def get_requires_for_build_wheel(config_settings=None):
    return []


def get_requires_for_build_sdist(config_settings=None):
    return []


def build_wheel(wheel_directory, config_settings=None, metadata_directory=None):
    wheel_name = "%s-%s-py3-none-any.whl" % (NAME, VERSION)
    files = []
    for name, path in _sources():
        with open(path, "rb") as file:
            files.append((name, file.read()))
    files.append((DIST_INFO + "/METADATA", _metadata().encode("utf-8")))
    files.append((DIST_INFO + "/LICENSE", _licence()))
    files.append((DIST_INFO + "/WHEEL", WHEEL.encode("utf-8")))
    record = [_record_line(name, data) for name, data in files] + [DIST_INFO + "/RECORD,,"]
    files.append((DIST_INFO + "/RECORD", ("\n".join(record) + "\n").encode("utf-8")))
    with zipfile.ZipFile(os.path.join(wheel_directory, wheel_name), "w",
                         zipfile.ZIP_DEFLATED) as wheel:
        for name, data in files:
            wheel.writestr(name, data)
    return wheel_name


def build_sdist(sdist_directory, config_settings=None):
    base = "%s-%s" % (NAME, VERSION)
    sdist_name = base + ".tar.gz"
    with tarfile.open(os.path.join(sdist_directory, sdist_name), "w:gz") as sdist:
        for name in ["pyproject.toml", "build_backend.py", "README.md"]:
            sdist.add(os.path.join(HERE, name), base + "/" + name)
        for name, path in _sources():
            sdist.add(path, base + "/" + name)
        _add_bytes(sdist, base + "/LICENSE", _licence())
        _add_bytes(sdist, base + "/PKG-INFO", _metadata().encode("utf-8"))
    return sdist_name


def _add_bytes(archive, name, data):
    entry = tarfile.TarInfo(name)
    entry.size = len(data)
    archive.addfile(entry, io.BytesIO(data))
