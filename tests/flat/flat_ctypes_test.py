"""Another language on the flat interface: Python's standard ctypes loads the
shared library, creates archives through the one-call job and through
handles, reads a directory array with the documented record layout, and
Python's own zipfile checks every result.

Usage: flat_ctypes_test.py PATH-TO-libquarnelite.so
"""
import ctypes
import os
import sys
import tempfile
import unittest
import zipfile

LIBRARY = None

int16, uint16, int32, uint32 = ctypes.c_int16, ctypes.c_uint16, ctypes.c_int32, ctypes.c_uint32
handle, text = ctypes.c_void_p, ctypes.c_char_p
PROGRESS = ctypes.CFUNCTYPE(None, ctypes.c_char_p, int16, int16)


class ZipDir(ctypes.Structure):
    """The directory record as the header lays it out: packed, pointers first."""
    _pack_ = 1
    _fields_ = [("name", ctypes.c_char_p), ("comment", ctypes.c_char_p),
                ("compressedSize", int32), ("position", int32), ("size", int32),
                ("crc", uint32), ("mark", int16), ("month", int16), ("day", int16),
                ("year", int16), ("hour", int16), ("minute", int16), ("second", int16),
                ("readOnly", ctypes.c_int8), ("archive", ctypes.c_int8),
                ("system", ctypes.c_int8), ("hidden", ctypes.c_int8),
                ("directory", ctypes.c_int8), ("level", ctypes.c_uint8)]


SIGNATURES = {
    "QNCreate": (int16, [text, text, int16, PROGRESS]),
    "NewQNListPkCompressFileTools": (handle, [handle, int16, int16, int16]),
    "QNEntryListAddWildCardFiles": (int16, [handle, text, int16]),
    "DeleteQNEntryList": (None, [handle]),
    "NewQNPkArchive": (handle, [text]),
    "QNArchiveSetComment": (int16, [handle, text]),
    "QNArchiveCreate": (int16, [handle, handle]),
    "QNArchiveGetStatusDetail": (text, [handle]),
    "DeleteQNArchive": (None, [handle]),
    "QNReadDir": (ctypes.POINTER(ZipDir), [text, ctypes.POINTER(int16), ctypes.POINTER(int16)]),
    "QNFreeDir": (None, [ctypes.POINTER(ZipDir)]),
    "QNReadCopyrightVB": (handle, []),
    "QNHostStringText": (text, [handle]),
    "QNHostStringLength": (uint16, [handle]),
    "QNFreeHostString": (None, [handle]),
}


def load(path):
    library = ctypes.CDLL(path)
    for name, (result, arguments) in SIGNATURES.items():
        function = getattr(library, name)
        function.restype, function.argtypes = result, arguments
    return library


def write_files(directory, contents):
    for name, data in contents.items():
        with open(os.path.join(directory, name), "wb") as file:
            file.write(data)


CONTENTS = {
    "alpha.txt": b"alpha " * 3000,
    "beta.txt": b"",
    "gamma.txt": bytes(range(256)) * 40,
}


class FlatInterfaceFromPython(unittest.TestCase):
    def setUp(self):
        self.scratch = tempfile.TemporaryDirectory()
        self.addCleanup(self.scratch.cleanup)
        self.previous = os.getcwd()
        os.chdir(self.scratch.name)
        self.addCleanup(os.chdir, self.previous)
        write_files(".", CONTENTS)

    def check_archive(self, path, comment=b""):
        with zipfile.ZipFile(path) as archive:
            self.assertIsNone(archive.testzip())
            self.assertEqual(sorted(archive.namelist()), sorted(CONTENTS))
            for name, data in CONTENTS.items():
                self.assertEqual(archive.read(name), data)
            self.assertEqual(archive.comment, comment)

    def test_one_call_job_reports_progress(self):
        calls = []
        progress = PROGRESS(lambda name, objectPercent, jobPercent:
                            calls.append((name, objectPercent, jobPercent)))
        self.assertEqual(LIBRARY.QNCreate(b"one.zip", b"*.txt", 0, progress), 0)
        self.check_archive("one.zip")
        started = [name for name, objectPercent, jobPercent in calls if name is not None]
        self.assertEqual(sorted(started), sorted(name.encode() for name in CONTENTS))
        for name, objectPercent, jobPercent in calls:
            if name is not None:
                self.assertEqual((objectPercent, jobPercent), (-1, -1))

    def test_job_through_handles(self):
        entries = LIBRARY.NewQNListPkCompressFileTools(None, 9, -2, -2)
        archive = LIBRARY.NewQNPkArchive(b"handles.zip")
        self.assertEqual(LIBRARY.QNEntryListAddWildCardFiles(entries, b"*.txt", 0), 3)
        self.assertEqual(LIBRARY.QNArchiveSetComment(archive, b"made by handles"), 0)
        written = LIBRARY.QNArchiveCreate(archive, entries)
        self.assertEqual(written, 3, LIBRARY.QNArchiveGetStatusDetail(archive))
        LIBRARY.DeleteQNArchive(archive)
        LIBRARY.DeleteQNEntryList(entries)
        self.check_archive("handles.zip", b"made by handles")

    def test_directory_array_with_the_documented_layout(self):
        with zipfile.ZipFile("peer.zip", "w", zipfile.ZIP_DEFLATED) as archive:
            for name, data in CONTENTS.items():
                archive.writestr(zipfile.ZipInfo(name, (2001, 2, 3, 4, 5, 6)), data,
                                 zipfile.ZIP_DEFLATED if data else zipfile.ZIP_STORED)
            archive.comment = b"peer comment"
        count, status = int16(-7), int16(-7)
        records = LIBRARY.QNReadDir(b"peer.zip", ctypes.byref(count), ctypes.byref(status))
        self.assertTrue(records)
        self.assertEqual((count.value, status.value), (3, 0))
        with zipfile.ZipFile("peer.zip") as archive:
            for index, info in enumerate(archive.infolist()):
                record = records[index]
                self.assertEqual(record.name.decode(), info.filename)
                self.assertEqual(record.size, info.file_size)
                self.assertEqual(record.compressedSize, info.compress_size)
                self.assertEqual(record.position, info.header_offset)
                self.assertEqual(record.crc, info.CRC ^ 0xFFFFFFFF)
                self.assertEqual((record.year, record.month, record.day, record.hour,
                                  record.minute, record.second), info.date_time)
                self.assertEqual(record.mark, 1)
                self.assertEqual(record.level, 1 if info.compress_type == 8 else 0)
        end = records[count.value]
        self.assertEqual(end.size, -1)
        self.assertEqual(end.name, b"peer.zip")
        self.assertEqual(end.comment, b"peer comment")
        LIBRARY.QNFreeDir(records)

    def test_host_strings(self):
        string = LIBRARY.QNReadCopyrightVB()
        self.assertIn(b"Quarnelite", LIBRARY.QNHostStringText(string))
        self.assertEqual(LIBRARY.QNHostStringLength(string),
                         len(LIBRARY.QNHostStringText(string)))
        LIBRARY.QNFreeHostString(string)


if __name__ == "__main__":
    LIBRARY = load(sys.argv.pop(1))
    unittest.main()
