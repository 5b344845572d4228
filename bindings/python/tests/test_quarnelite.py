"""The quarnelite module against Python's zipfile as the oracle, on archives
written by zipfile, by zip and by the module itself.

Run from the build tree with QUARNELITE_LIBRARY naming the built library and
bindings/python on PYTHONPATH (CTest does both), or against an installed
package and library.
"""
import datetime
import fnmatch
import os
import random
import shutil
import subprocess
import tempfile
import unittest
import warnings
import zipfile

import quarnelite

FILES = {
    "top.txt": b"a short text\n" * 3,
    "empty.dat": b"",
    "docs/guide.txt": b"".join(b"line %d of the guide\n" % i for i in range(4000)),
    "docs/deep/noise.bin": random.Random(5).randbytes(70000),
}


def write_tree(root):
    for name, data in FILES.items():
        path = os.path.join(root, name)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as file:
            file.write(data)


class ScratchTest(unittest.TestCase):
    def setUp(self):
        self.previous = os.getcwd()
        self.root = tempfile.mkdtemp(prefix="quarnelite-py-")
        os.chdir(self.root)
        write_tree(self.root)

    def tearDown(self):
        os.chdir(self.previous)
        shutil.rmtree(self.root)

    def snapshot(self, path):
        with open(path, "rb") as file:
            return file.read()


def by_zipfile(path):
    with zipfile.ZipFile(path, "w") as archive:
        archive.comment = b"written by zipfile"
        archive.mkdir("docs/") if hasattr(archive, "mkdir") else archive.writestr("docs/", b"")
        for name in sorted(FILES):
            method = zipfile.ZIP_STORED if name.endswith(".bin") else zipfile.ZIP_DEFLATED
            archive.write(name, name, compress_type=method)
        info = archive.getinfo("top.txt")
        info.comment = b"the top file"


def by_zip(path):
    subprocess.run(["zip", "-qr", path, "top.txt", "empty.dat", "docs"], check=True)
    subprocess.run(["zip", "-qz", path], input=b"written by zip", check=True)


def by_module(path):
    quarnelite.create(path, ["top.txt", "empty.dat", "docs"], recursive=True,
                      comment="written by the module")


WRITERS = [("zipfile", by_zipfile), ("zip", by_zip), ("module", by_module)]


class OracleTest(ScratchTest):
    """Every reading method gives what zipfile reads from the same file."""

    def writers(self):
        for label, write in WRITERS:
            if label == "zip" and shutil.which("zip") is None:
                continue
            path = os.path.join(self.root, label + ".zip")
            write(path)
            yield label, path

    def test_reading_methods_agree_with_zipfile(self):
        for label, path in self.writers():
            with self.subTest(writer=label), zipfile.ZipFile(path) as oracle, \
                    quarnelite.open(path) as archive:
                self.assertEqual(archive.namelist(), oracle.namelist())
                self.assertEqual(archive.comment, oracle.comment)
                for ours, theirs in zip(archive.infolist(), oracle.infolist()):
                    self.assertEqual(
                        (ours.filename, ours.file_size, ours.compress_size, ours.CRC,
                         ours.is_dir(), ours.comment),
                        (theirs.filename, theirs.file_size, theirs.compress_size, theirs.CRC,
                         theirs.is_dir(), theirs.comment))
                    # zipfile gives the DOS time (2 seconds apart); ours is exact
                    # where the archive keeps the time to the second.
                    apart = datetime.datetime(*ours.date_time) - datetime.datetime(*theirs.date_time)
                    self.assertLessEqual(abs(apart.total_seconds()), 1, ours.filename)
                    if not ours.is_dir():
                        self.assertEqual(archive.read(ours.filename), oracle.read(theirs.filename))
                self.assertEqual(archive.test(), [])
                self.assertIsNone(oracle.testzip())

    def test_extraction_writes_what_zipfile_reads(self):
        for label, path in self.writers():
            with self.subTest(writer=label), zipfile.ZipFile(path) as oracle:
                archive = quarnelite.Archive(path)
                target = os.path.join(self.root, "out-" + label)
                written = archive.extractall(target)
                self.assertEqual(len(written), len(oracle.namelist()))
                for name in oracle.namelist():
                    if name.endswith("/"):
                        self.assertTrue(os.path.isdir(os.path.join(target, name)))
                        continue
                    with open(os.path.join(target, name), "rb") as file:
                        self.assertEqual(file.read(), oracle.read(name), name)
                one = archive.extract("docs/guide.txt", os.path.join(self.root, "one"))
                self.assertEqual(one, os.path.join(self.root, "one", "docs/guide.txt"))
                chosen = archive.extractall(os.path.join(self.root, "chosen"), ["*.txt"])
                self.assertEqual(sorted(os.path.relpath(p, os.path.join(self.root, "chosen"))
                                        for p in chosen), ["docs/guide.txt", "top.txt"])
                with self.assertRaises(KeyError):
                    archive.read("no/such/entry")

    def test_changes_are_seen_by_zipfile(self):
        def records(path):
            with zipfile.ZipFile(path) as oracle:
                return {info.filename: (info.extra, info.date_time, info.extract_version,
                                        info.create_system, info.external_attr, info.flag_bits)
                        for info in oracle.infolist()}
        for label, path in self.writers():
            with self.subTest(writer=label):
                before = records(path)
                archive = quarnelite.open(path)
                with open("added.txt", "wb") as file:
                    file.write(b"added later\n" * 100)
                self.assertEqual(archive.append(["added.txt"], level=9), 1)
                doomed = [name for name in archive.namelist()
                          if fnmatch.fnmatchcase(name, "docs/deep/*") or name == "empty.dat"]
                self.assertEqual(archive.delete(["docs/deep/*", "empty.dat"]), len(doomed))
                archive.comment = "changed"
                with zipfile.ZipFile(path) as oracle:
                    self.assertIsNone(oracle.testzip())
                    self.assertEqual(oracle.comment, b"changed")
                    self.assertEqual(oracle.namelist(), archive.namelist())
                    self.assertNotIn("empty.dat", oracle.namelist())
                    self.assertEqual(oracle.read("added.txt"), b"added later\n" * 100)
                    self.assertEqual(oracle.read("docs/guide.txt"), FILES["docs/guide.txt"])
                # The entries kept keep their central records, extra fields and all.
                after = records(path)
                for name in archive.namelist():
                    if name != "added.txt":
                        self.assertEqual(after[name], before[name], name)
                os.remove("added.txt")

    def test_create_stores_levels_and_reports_progress(self):
        heard = []
        quarnelite.create("stored.zip", ["docs"], level=0, recursive=False,
                          progress=lambda *call: heard.append(call))
        with zipfile.ZipFile("stored.zip") as oracle:
            self.assertEqual(oracle.namelist(), ["docs/guide.txt"])
            self.assertEqual(oracle.getinfo("docs/guide.txt").compress_type, zipfile.ZIP_STORED)
        self.assertEqual(heard[0], ("docs/guide.txt", None, None))
        self.assertEqual(heard[-1], ("docs/guide.txt", 100, 100))
        with self.assertRaises(ValueError):
            quarnelite.create("bad.zip", ["top.txt"], level=10)


class ChangedFileTest(ScratchTest):
    def test_a_file_that_grows_while_read_is_named_in_a_warning(self):
        original = random.Random(4).randbytes(300000)
        with open("grows.bin", "wb") as file:
            file.write(original)
        grown = []

        def grow(name, entry, job):
            # Byte progress of the entry: its file is open and partly read.
            if name == "grows.bin" and entry is not None and not grown:
                with open("grows.bin", "ab") as file:
                    file.write(b"g" * 5000)
                grown.append(name)

        with warnings.catch_warnings(record=True) as caught:
            warnings.simplefilter("always")
            quarnelite.create("g.zip", ["grows.bin", "top.txt"], threads=1, progress=grow)
        self.assertEqual(grown, ["grows.bin"])
        self.assertEqual([(w.category, str(w.message)) for w in caught],
                         [(quarnelite.FileChangedWarning, "grows.bin changed while it was read")])
        with zipfile.ZipFile("g.zip") as oracle:
            self.assertIsNone(oracle.testzip())
            self.assertIn(oracle.read("grows.bin"), (original, original + b"g" * 5000))


def forge_names(path, entries):
    """An archive of (host, stored name bytes) entries, without the UTF-8
    flag: zipfile writes placeholders, replaced by the bytes in both headers."""
    with zipfile.ZipFile(path, "w") as archive:
        for index, (host, stored) in enumerate(entries):
            info = zipfile.ZipInfo(chr(ord("A") + index) * len(stored))
            info.create_system = host
            info.external_attr = (0o644 << 16) if host == 3 else 0x20
            archive.writestr(info, b"data %d\n" % index)
    with open(path, "rb") as file:
        data = file.read()
    for index, (host, stored) in enumerate(entries):
        data = data.replace(chr(ord("A") + index).encode() * len(stored), stored)
    with open(path, "wb") as file:
        file.write(data)


class NameTest(ScratchTest):
    def test_names_read_as_written_and_unsafe_ones_extracted_inside_with_a_warning(self):
        forge_names("n.zip", [(0, b"caf\x82.txt"), (3, b"../up.txt"), (3, b"/abs.txt")])
        archive = quarnelite.open("n.zip")
        infos = archive.infolist()
        self.assertEqual([info.filename for info in infos], ["caf\u00e9.txt", "up.txt", "abs.txt"])
        self.assertEqual([info.stored_name for info in infos],
                         [b"caf\x82.txt", b"../up.txt", b"/abs.txt"])
        with zipfile.ZipFile("n.zip") as oracle:
            self.assertEqual(oracle.namelist()[0], infos[0].filename)
        os.makedirs("target")
        with warnings.catch_warnings(record=True) as caught:
            warnings.simplefilter("always")
            archive.extractall("target")
        self.assertEqual([(w.category, str(w.message)) for w in caught],
                         [(quarnelite.NameMadeSafeWarning, "../up.txt was extracted as up.txt"),
                          (quarnelite.NameMadeSafeWarning, "/abs.txt was extracted as abs.txt")])
        self.assertEqual(sorted(os.listdir("target")), ["abs.txt", "caf\u00e9.txt", "up.txt"])
        self.assertFalse(os.path.exists("up.txt"))


class ThreadsTest(ScratchTest):
    def test_threads_change_neither_bytes_nor_events(self):
        os.makedirs("many")
        for i in range(300):
            with open("many/f%03d.txt" % i, "wb") as file:
                file.write(b"entry %d\n" % i * (i + 1))
        heard = {}
        for threads in (1, 4):
            events = heard[threads] = []
            quarnelite.create("t%d.zip" % threads, ["many"], recursive=True, threads=threads,
                              progress=lambda name, entry, job, events=events: events.append(name))
        self.assertEqual(self.snapshot("t1.zip"), self.snapshot("t4.zip"))
        self.assertEqual(heard[1], heard[4])
        written = quarnelite.open("t4.zip").extractall("out", threads=4)
        self.assertEqual(len(written), 300)
        for path in written:
            self.assertEqual(self.snapshot(path), self.snapshot(os.path.relpath(path, "out")))
        with self.assertRaises(ValueError):
            quarnelite.create("bad.zip", ["top.txt"], threads=0)


class LargeEntryTest(ScratchTest):
    def test_five_megabyte_entry_is_read_into_memory(self):
        data = random.Random(9).randbytes(5 << 20)
        with zipfile.ZipFile("big.zip", "w", zipfile.ZIP_DEFLATED) as archive:
            archive.writestr("big.bin", data)
            archive.writestr("zeros.bin", bytes(5 << 20))
        archive = quarnelite.open("big.zip")
        self.assertEqual(archive.read("big.bin"), data)
        self.assertEqual(archive.read("zeros.bin"), bytes(5 << 20))
        self.assertEqual(archive.test(), [])


class ErrorTest(ScratchTest):
    def test_missing_and_damaged_archives_raise(self):
        with open("damaged.zip", "wb") as file:
            file.write(b"PK\x05\x06 this is not a directory" + bytes(30))
        for name in ["missing.zip", "damaged.zip", "top.txt"]:
            with self.subTest(name=name), self.assertRaises(quarnelite.QuarneliteError) as caught:
                quarnelite.open(name)
            self.assertLess(caught.exception.code, 0)
            self.assertTrue(caught.exception.text)
            self.assertTrue(caught.exception.detail)

    def test_crc_error_is_raised_by_read_and_listed_by_test(self):
        with zipfile.ZipFile("crc.zip", "w", zipfile.ZIP_STORED) as archive:
            archive.writestr("good.txt", b"good data")
            archive.writestr("bad.txt", b"data that will be damaged")
        raw = bytearray(self.snapshot("crc.zip"))
        at = raw.index(b"data that will")
        raw[at] ^= 0xFF
        with open("crc.zip", "wb") as file:
            file.write(raw)
        archive = quarnelite.open("crc.zip")
        with self.assertRaises(quarnelite.QuarneliteError) as caught:
            archive.read("bad.txt")
        self.assertEqual(caught.exception.code, quarnelite.QN_CRC_ERROR)
        self.assertEqual(archive.read("good.txt"), b"good data")
        self.assertEqual(archive.test(), ["bad.txt"])

    def test_an_entry_cut_short_leaves_no_half_file_and_keeps_an_old_one(self):
        text = b"".join(b"line %d of a long text\n" % n for n in range(20000))
        with zipfile.ZipFile("short.zip", "w", zipfile.ZIP_DEFLATED) as archive:
            archive.writestr("short.txt", text)
            archive.writestr("kept.txt", text)
        # Both entries declare more than their streams give.
        raw = bytearray(self.snapshot("short.zip"))
        for signature, at in ((b"PK\x03\x04", 22), (b"PK\x01\x02", 24)):
            start = raw.find(signature)
            while start >= 0:
                size = int.from_bytes(raw[start + at:start + at + 4], "little")
                raw[start + at:start + at + 4] = (size + 1000).to_bytes(4, "little")
                start = raw.find(signature, start + 4)
        with open("short.zip", "wb") as file:
            file.write(raw)
        os.makedirs("out")
        with open("out/kept.txt", "wb") as file:
            file.write(b"the old file")
        for threads in (1, 4):
            with self.subTest(threads=threads):
                with self.assertRaises(quarnelite.QuarneliteError):
                    quarnelite.open("short.zip").extractall("out", threads=threads)
                self.assertFalse(os.path.exists("out/short.txt"))
                self.assertEqual(self.snapshot("out/kept.txt"), b"the old file")

    def test_missing_files_to_add_raise(self):
        with self.assertRaises(FileNotFoundError):
            quarnelite.create("new.zip", ["no-such-file.txt"])
        self.assertFalse(os.path.exists("new.zip"))


class CancellationTest(ScratchTest):
    """An exception in the callback stops the job and leaves everything as it was."""

    def setUp(self):
        super().setUp()
        quarnelite.create("old.zip", ["top.txt", "docs"], recursive=True)
        with open("extra.bin", "wb") as file:
            file.write(random.Random(2).randbytes(30000))
        self.original = self.snapshot("old.zip")

    def stopper(self, kind, after):
        calls = []

        def progress(name, entry_percent, job_percent):
            calls.append(name)
            if len(calls) == after:
                raise kind("stop here")
        return progress

    def assert_unchanged(self):
        self.assertEqual(self.snapshot("old.zip"), self.original)
        self.assertEqual([name for name in os.listdir(".") if name.endswith(".tmp")], [])

    def test_every_job_stops_cleanly(self):
        archive = quarnelite.open("old.zip")
        jobs = {
            "create over": lambda p: quarnelite.create("old.zip", ["docs"], recursive=True, progress=p),
            "append": lambda p: archive.append(["empty.dat", "extra.bin"], progress=p),
            "delete": lambda p: archive.delete("top.txt", progress=p),
            "extract": lambda p: archive.extractall("out", progress=p),
        }
        for label, job in jobs.items():
            for kind in (RuntimeError, KeyboardInterrupt):
                for after in (1, 3):
                    with self.subTest(job=label, kind=kind.__name__, after=after):
                        with self.assertRaises(kind):
                            job(self.stopper(kind, after))
                        self.assert_unchanged()
                        with zipfile.ZipFile("old.zip") as oracle:
                            self.assertIsNone(oracle.testzip())
        # The extraction stopped in the first entry's data left no part of it.
        self.assertFalse(os.path.exists(os.path.join("out", "docs/deep/noise.bin")))

    def test_new_archive_is_not_left_behind(self):
        with self.assertRaises(RuntimeError):
            quarnelite.create("new.zip", ["docs"], recursive=True,
                              progress=self.stopper(RuntimeError, 2))
        self.assertFalse(os.path.exists("new.zip"))
        self.assert_unchanged()


if __name__ == "__main__":
    unittest.main()
