"""The wheel and sdist that build_backend.py makes carry the licence: the
tree's LICENSE file and the same licence and classifiers in their metadata as
pyproject.toml declares. A wheel built from the unpacked sdist carries it too.
"""
import email.parser
import os
import subprocess
import sys
import tarfile
import tempfile
import unittest
import zipfile

PACKAGE = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
LICENCE = os.path.join(PACKAGE, "..", "..", "LICENSE")
sys.path.insert(0, PACKAGE)
import build_backend  # noqa: E402

try:
    import tomllib
except ImportError:  # before Python 3.11
    tomllib = None


def build_wheel_in(source, directory):
    """Builds a wheel with the backend of the package in source, in a process of its own."""
    code = "import build_backend, sys; print(build_backend.build_wheel(sys.argv[1]))"
    name = subprocess.run([sys.executable, "-c", code, directory], cwd=source, check=True,
                          capture_output=True, text=True).stdout.strip()
    return os.path.join(directory, name)


def wheel_files(path):
    with zipfile.ZipFile(path) as wheel:
        prefix = build_backend.DIST_INFO + "/"
        return {name[len(prefix):]: wheel.read(name) for name in wheel.namelist()
                if name.startswith(prefix)}


class PackagingTest(unittest.TestCase):
    def setUp(self):
        self.scratch = tempfile.TemporaryDirectory()
        self.addCleanup(self.scratch.cleanup)
        with open(LICENCE, "rb") as file:
            self.licence = file.read()

    def assert_licensed(self, metadata):
        fields = email.parser.Parser().parsestr(metadata)
        self.assertEqual(fields["License"], "MIT")
        self.assertIn("License :: OSI Approved :: MIT License", fields.get_all("Classifier"))
        return fields

    def test_wheel_carries_the_licence_and_names_it(self):
        files = wheel_files(build_wheel_in(PACKAGE, self.scratch.name))
        self.assertEqual(files["LICENSE"], self.licence)
        self.assert_licensed(files["METADATA"].decode("utf-8"))
        self.assertIn(b"/LICENSE,sha256=", files["RECORD"])

    def test_sdist_carries_the_licence_and_builds_a_licensed_wheel(self):
        name = build_backend.build_sdist(self.scratch.name)
        with tarfile.open(os.path.join(self.scratch.name, name)) as sdist:
            safe = {"filter": "data"} if hasattr(tarfile, "data_filter") else {}
            sdist.extractall(self.scratch.name, **safe)
        unpacked = os.path.join(self.scratch.name, name[:-len(".tar.gz")])
        with open(os.path.join(unpacked, "LICENSE"), "rb") as file:
            self.assertEqual(file.read(), self.licence)
        with open(os.path.join(unpacked, "PKG-INFO"), encoding="utf-8") as file:
            self.assert_licensed(file.read())
        wheels = os.path.join(self.scratch.name, "wheels")
        os.mkdir(wheels)
        self.assertEqual(wheel_files(build_wheel_in(unpacked, wheels))["LICENSE"], self.licence)

    @unittest.skipIf(tomllib is None, "tomllib is needed to read pyproject.toml")
    def test_metadata_agrees_with_pyproject(self):
        with open(os.path.join(PACKAGE, "pyproject.toml"), "rb") as file:
            project = tomllib.load(file)["project"]
        fields = self.assert_licensed(build_backend._metadata())
        self.assertEqual(project["license"], {"text": fields["License"]})
        self.assertEqual(project["classifiers"], fields.get_all("Classifier"))


if __name__ == "__main__":
    unittest.main()
