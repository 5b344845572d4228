"""ZIP archives through Quarnelite's flat C interface, with ctypes only.

    import quarnelite

    with quarnelite.open("docs.zip") as archive:
        for info in archive.infolist():
            print(info.filename, info.file_size, hex(info.CRC))
        data = archive.read("docs/intro.txt")

    quarnelite.create("new.zip", ["docs"], recursive=True,
                      progress=lambda name, entry, job: print(name, entry, job))

A file that changes while create or append reads it gives a
FileChangedWarning naming it; its entry holds the bytes read.

Every failure of the library raises QuarneliteError, which carries the
library's status code, the code's text and the detail message. A progress
callable is called as progress(name, entry_percent, job_percent), first with
both percentages None when an entry starts, then with the figures as its
bytes move (None where one cannot be computed). An exception it raises, or a
Ctrl-C during the job, stops the job: the archive is left as it was and the
exception comes out of the call.

The library is looked up in QUARNELITE_LIBRARY (a path), then beside this
package, then on the system's library path.
"""
import ctypes
import glob
import os
import tempfile
import warnings

from ._library import PROGRESS, ZipDir, lib

__all__ = ["Archive", "EntryInfo", "FileChangedWarning", "NameMadeSafeWarning", "QuarneliteError",
           "create", "open", "QN_CRC_ERROR", "QN_USER_ABORT"]

QN_CRC_ERROR = -1184
QN_USER_ABORT = -1188

_CHUNK = 65535  # the most ReadBuffer moves in one call


def _encode(text):
    if isinstance(text, bytes):
        return text
    return os.fsencode(text)


def _decode(data):
    return os.fsdecode(data) if data is not None else ""


class QuarneliteError(Exception):
    """A failure of the library: `code` (negative), `text` and `detail`."""

    def __init__(self, code, text, detail):
        super().__init__("%s (%d): %s" % (text, code, detail) if detail else "%s (%d)" % (text, code))
        self.code = code
        self.text = text
        self.detail = detail


def _archive_error(archive):
    return QuarneliteError(lib.QNArchiveGetStatusCode(archive),
                           _decode(lib.QNArchiveGetStatusString(archive)),
                           _decode(lib.QNArchiveGetStatusDetail(archive)))


def _storage_error(storage):
    return QuarneliteError(lib.QNStorageGetStatusCode(storage),
                           _decode(lib.QNStorageGetStatusString(storage)),
                           _decode(lib.QNStorageGetStatusDetail(storage)))


class EntryInfo:
    """One entry of an archive, with the attribute names of zipfile.ZipInfo.
    date_time is exact to the second where the archive keeps the time so (an
    extended timestamp), where zipfile gives the 2-second DOS time. filename
    is the name the entry extracts under (its writer's name made safe);
    stored_name is the bytes of its header, as they stand."""

    def __init__(self, filename, file_size, compress_size, CRC, date_time, directory, comment,
                 stored_name=b""):
        self.filename = filename
        self.stored_name = stored_name
        self.file_size = file_size
        self.compress_size = compress_size
        self.CRC = CRC
        self.date_time = date_time
        self.comment = comment
        self._directory = directory

    def is_dir(self):
        return self._directory or self.filename.endswith("/")

    def __repr__(self):
        return "<EntryInfo %r size=%d compressed=%d>" % (self.filename, self.file_size,
                                                          self.compress_size)


class _Monitor:
    """An abortable monitor on a Python callable. It stops the job when the
    callable raises (KeyboardInterrupt too) and keeps the exception."""

    def __init__(self, progress):
        self.progress = progress
        self.error = None
        self.name = None
        self.in_data = False  # the stop came while an entry's bytes moved
        self.function = PROGRESS(self._call)  # kept alive as long as the monitor
        self.handle = lib.NewQNAbortableMonitor(self.function)
        if not self.handle:
            raise MemoryError("no memory for a monitor")

    def _call(self, name, entry_percent, job_percent):
        try:
            if name is not None:
                self.name, self.in_data = _decode(name), False
            else:
                self.in_data = True
            if self.progress is not None:
                self.progress(self.name, None if entry_percent < 0 else entry_percent,
                              None if job_percent < 0 else job_percent)
            return 0
        except BaseException as error:  # Ctrl-C included: the job must stop cleanly
            self.error = error
            return 1


class _Session:
    """An archive handle and an entry list for one job, deleted together."""

    def __init__(self, path, progress=None, level=None, threads=1):
        self.monitor = _Monitor(progress)
        self.archive = lib.NewQNPkArchive(_encode(path))
        lib.QNArchiveSetWorkerCount(self.archive, _worker_count(threads))
        if level is None:
            self.list = lib.NewQNListPkDecompressFileTools(self.monitor.handle)
        else:
            self.list = lib.NewQNListPkCompressFileTools(self.monitor.handle, level, -2, -2)
        if not self.archive or not self.list:
            self.close()
            raise MemoryError("no memory for an archive")

    def close(self):
        lib.DeleteQNEntryList(self.list)
        lib.DeleteQNArchive(self.archive)
        lib.DeleteQNMonitor(self.monitor.handle)
        self.list = self.archive = None

    def __enter__(self):
        return self

    def __exit__(self, *exception):
        self.close()

    def check(self, result, archive=None):
        """Raises the callable's exception, else the archive's error."""
        if self.monitor.error is not None:
            error, self.monitor.error = self.monitor.error, None
            raise error
        if result < 0:
            raise _archive_error(archive or self.archive)
        return result

    def read_directory(self):
        self.check(lib.QNArchiveReadDirectory(self.archive, self.list))

    def entries(self):
        entry = lib.QNEntryListGetFirstEntry(self.list)
        while entry:
            yield entry
            entry = lib.QNEntryGetNextEntry(entry)

    def select(self, patterns):
        """Marks the entries the patterns match (None: all); returns their count."""
        if patterns is None:
            return lib.QNEntryListSetMarks(self.list, None)
        if isinstance(patterns, (str, bytes)):
            patterns = [patterns]
        lib.QNEntryListClearMarks(self.list, None)
        for pattern in patterns:
            lib.QNEntryListSetMarks(self.list, _encode(pattern))
        return sum(1 for entry in self.entries() if lib.QNEntryGetMark(entry))

    def find(self, name):
        """Marks the entry of that name alone and returns it (KeyError if none)."""
        wanted = _encode(name)
        for entry in self.entries():
            if lib.QNStorageGetName(lib.QNEntryGetStorage(entry)) == wanted:
                lib.QNEntryListClearMarks(self.list, None)
                lib.QNEntrySetMark(entry)
                return entry
        raise KeyError("there is no entry named %r in the archive" % (name,))


def _info(entry):
    storage = lib.QNEntryGetStorage(entry)
    fields = [ctypes.c_int16() for _ in range(6)]
    lib.QNStorageGetDate(storage, *(ctypes.byref(field) for field in fields[:3]))
    lib.QNStorageGetTime(storage, *(ctypes.byref(field) for field in fields[3:]))
    month, day, year, hour, minute, second = (field.value for field in fields)
    comment = lib.QNEntryGetComment(entry)
    return EntryInfo(_decode(lib.QNStorageGetName(storage)), lib.QNStorageGetSize(storage),
                     lib.QNEntryGetCompressedSize(entry),
                     ~lib.QNEntryGetCrc32(entry) & 0xFFFFFFFF,
                     (year, month, day, hour, minute, second),
                     lib.QNStorageDirectory(storage) != 0, comment or b"",
                     lib.QNEntryGetStoredName(entry) or b"")


# Codes that leave no half-written file of the entry behind: a CRC error
# keeps the whole file, as unzip does, and the others come before the file
# is made.
_KEPT_FILE_CODES = (QN_CRC_ERROR, -1195, -1200)  # CRC, can't open, no buffer


def _failed_while_written(storage):
    code = lib.QNStorageGetStatusCode(storage)
    return code < 0 and code not in _KEPT_FILE_CODES


def _remove_partial(directory, name, stood):
    """Removes the half-written file of an entry that failed while its file
    was written (a full disk, data that cannot be decoded, an interruption),
    unless a file stood under that name before the job."""
    partial = os.path.join(directory, name)
    if name not in stood and os.path.isfile(partial) and not os.path.islink(partial):
        os.remove(partial)


def _use_memory(entry):
    """Puts a memory object in place of the entry's disk file, with the size
    the directory declares (which bounds what extraction may write)."""
    old = lib.QNEntryGetStorage(entry)
    record = ZipDir()
    lib.QNReadDirEntryVB(ctypes.byref(record), entry)
    memory = lib.NewQNMemory(lib.QNStorageGetName(old), None, 0)
    if not memory:
        raise MemoryError("no memory for a memory object")
    lib.QNEntrySetStorage(entry, memory)
    lib.DeleteQNStorage(old)
    lib._UpdateEntry(entry, ctypes.byref(record))
    return memory, record.size


def _memory_bytes(memory):
    if lib.QNStorageGetSize(memory) <= 0:
        return b""  # an empty block is freed at Close and cannot be opened
    if lib.QNStorageOpen(memory) < 0:
        raise _storage_error(memory)
    buffer = ctypes.create_string_buffer(_CHUNK)
    parts = []
    while True:
        count = lib.QNStorageReadBuffer(memory, buffer, _CHUNK)
        if count == 0:
            break
        parts.append(buffer.raw[:count])
    lib.QNStorageClose(memory)
    return b"".join(parts)


def _files_of(paths, recursive):
    """The disk files that `paths` name: files, wildcard patterns (glob), and
    directories, which stand for their files (with `recursive`, also those of
    their subdirectories)."""
    if isinstance(paths, (str, bytes, os.PathLike)):
        paths = [paths]
    for path in paths:
        path = os.fspath(path)
        matches = sorted(glob.glob(path)) if glob.has_magic(path) else [path]
        if not matches:
            raise FileNotFoundError("no file matches %r" % (path,))
        for match in matches:
            if os.path.isdir(match):
                for top, directories, files in os.walk(match):
                    directories.sort()
                    for name in sorted(files):
                        yield os.path.normpath(os.path.join(top, name))
                    if not recursive:
                        break
            elif os.path.exists(match):
                yield os.path.normpath(match)
            else:
                raise FileNotFoundError("no such file: %r" % (match,))


def _add_files(session, paths, level, recursive):
    for name in _files_of(paths, recursive):
        storage = lib.NewQNFile(_encode(name))
        compressor = lib.NewQNCopyCompressor() if level == 0 else lib.NewQNPkCompressor(level, -2, -2)
        entry = lib.NewQNEntry(session.list, storage, compressor, None) if storage and compressor else None
        if not entry:
            lib.DeleteQNStorage(storage)
            raise MemoryError("no memory for an entry")


class FileChangedWarning(UserWarning):
    """A file changed its length or time while it was read into an archive."""


def _warn_of_changed_files(session):
    for entry in session.entries():
        if lib.QNEntryChangedWhileRead(entry):
            name = _decode(lib.QNStorageGetName(lib.QNEntryGetStorage(entry)))
            warnings.warn("%s changed while it was read" % name, FileChangedWarning, stacklevel=3)


class NameMadeSafeWarning(UserWarning):
    """An entry's name would have reached outside the target directory (a
    '..' component, an absolute name or a drive): it was extracted under the
    name made safe."""


def _warn_of_names_made_safe(session):
    for entry in session.entries():
        if lib.QNEntryGetMark(entry) and lib.QNEntryNameWasMadeSafe(entry):
            written = _decode(lib.QNEntryGetDecodedName(entry))
            name = _decode(lib.QNStorageGetName(lib.QNEntryGetStorage(entry)))
            warnings.warn("%s was extracted as %s" % (written, name), NameMadeSafeWarning,
                          stacklevel=4)


def _worker_count(threads):
    """None: every processor this process may run on."""
    if threads is None:
        return len(os.sched_getaffinity(0)) if hasattr(os, "sched_getaffinity") else os.cpu_count() or 1
    if threads < 1:
        raise ValueError("threads must be 1 or more, or None")
    return threads


def _check_level(level):
    if not 0 <= level <= 9:
        raise ValueError("level must be 0 (stored) to 9, not %r" % (level,))


def _new_file_mode(path):
    try:
        return os.stat(path).st_mode & 0o7777
    except FileNotFoundError:
        mask = os.umask(0)
        os.umask(mask)
        return 0o666 & ~mask


class _Replacement:
    """A temporary file beside `path` that takes its name once complete, and
    is removed if the job fails: the old file stays as it was until then."""

    def __init__(self, path):
        self.path = path
        directory, base = os.path.split(path)
        descriptor, self.temporary = tempfile.mkstemp(dir=directory or ".", prefix="." + base + ".",
                                                      suffix=".tmp")
        os.close(descriptor)
        os.chmod(self.temporary, _new_file_mode(path))

    def __enter__(self):
        return self

    def __exit__(self, kind, error, trace):
        if kind is None:
            os.replace(self.temporary, self.path)
        elif os.path.exists(self.temporary):
            os.remove(self.temporary)


class Archive:
    """A ZIP archive on disk. Each method runs one job of the library on the
    file; the directory is read when the archive is opened and after every
    change."""

    def __init__(self, path):
        self.path = os.path.abspath(os.fspath(path))
        self._infos = []
        self._comment = b""
        self._refresh()

    def __enter__(self):
        return self

    def __exit__(self, *exception):
        self.close()

    def close(self):
        """Nothing stays open between calls; kept for zipfile's shape."""

    def _refresh(self):
        with _Session(self.path) as session:
            session.read_directory()
            self._infos = [_info(entry) for entry in session.entries()]
            self._comment = lib.QNArchiveGetComment(session.archive) or b""

    def infolist(self):
        return list(self._infos)

    def namelist(self):
        return [info.filename for info in self._infos]

    def getinfo(self, name):
        for info in self._infos:
            if info.filename == name:
                return info
        raise KeyError("there is no entry named %r in the archive" % (name,))

    @property
    def comment(self):
        return self._comment

    @comment.setter
    def comment(self, text):
        if isinstance(text, str):
            text = text.encode("utf-8")
        with _Session(self.path) as session:
            session.read_directory()
            session.check(lib.QNArchiveSetComment(session.archive, text))
            session.check(lib.QNArchiveWriteDirectory(session.archive, session.list))
        self._refresh()

    def read(self, name):
        """The data of the entry, checked against its CRC-32."""
        with _Session(self.path) as session:
            session.read_directory()
            memory, _ = _use_memory(session.find(name))
            session.check(lib.QNArchiveExtract(session.archive, session.list))
            return _memory_bytes(memory)

    def _extract(self, directory, choose, progress, threads=1):
        directory = os.path.abspath(os.fspath(directory) if directory is not None else os.curdir)
        os.makedirs(directory, exist_ok=True)
        with _Session(self.path, progress, threads=threads) as session:
            session.read_directory()
            choose(session)
            marked = [entry for entry in session.entries() if lib.QNEntryGetMark(entry)]
            names = [_decode(lib.QNStorageGetName(lib.QNEntryGetStorage(entry)))
                     for entry in marked]
            # A file that stood before the job is never removed: the library
            # replaces one only with a whole new file.
            stood = {name for name in names if os.path.lexists(os.path.join(directory, name))}
            # Outputs are created beneath the current directory, which keeps
            # links planted in the tree from redirecting them.
            previous = os.getcwd()
            os.chdir(directory)
            try:
                result = lib.QNArchiveExtract(session.archive, session.list)
            finally:
                os.chdir(previous)
            _warn_of_names_made_safe(session)
            monitor = session.monitor
            if monitor.error is not None and monitor.in_data and monitor.name:
                _remove_partial(directory, monitor.name, stood)  # cut short
            for entry, name in zip(marked, names):
                if _failed_while_written(lib.QNEntryGetStorage(entry)):
                    _remove_partial(directory, name, stood)
            session.check(result)
        return [os.path.join(directory, name) for name in names]

    def extract(self, name, path=None, progress=None):
        """Extracts one entry beneath `path` (the current directory) and
        returns the path of the file written."""
        return self._extract(path, lambda session: session.find(name), progress)[0]

    def extractall(self, path=None, patterns=None, progress=None, threads=None):
        """Extracts the entries the wildcard patterns match (all when None)
        beneath `path` on `threads` threads (None: every processor); returns
        the paths written."""
        return self._extract(path, lambda session: session.select(patterns), progress, threads)

    def test(self):
        """Decompresses every entry and checks its CRC-32 and size; returns
        the names of the entries that failed."""
        failed = []
        with _Session(self.path) as session:
            session.read_directory()
            for entry in list(session.entries()):
                name = _decode(lib.QNStorageGetName(lib.QNEntryGetStorage(entry)))
                if not lib.QNEntryGetDecompressor(entry):
                    failed.append(name)  # a method the library cannot decode
                    continue
                lib.QNEntryListClearMarks(session.list, None)
                lib.QNEntrySetMark(entry)
                memory, declared = _use_memory(entry)
                lib.QNArchiveClearError(session.archive)
                result = lib.QNArchiveExtract(session.archive, session.list)
                session.check(0)
                if (result < 0 or lib.QNStorageGetStatusCode(memory) < 0 or
                        lib.QNStorageGetSize(memory) != declared):
                    failed.append(name)
                lib.QNStorageDelete(memory)  # one entry's data at a time
        return failed

    def append(self, paths, level=6, recursive=False, progress=None, threads=None):
        """Adds the files that `paths` name, deflated on `threads` threads
        (None: every processor; the bytes are the same); a failed or
        cancelled append leaves the archive as it was. Returns the number of
        entries added."""
        _check_level(level)
        with _Session(self.path, progress, level, threads) as session:
            _add_files(session, paths, level, recursive)
            added = session.check(lib.QNArchiveAppend(session.archive, session.list))
            _warn_of_changed_files(session)
        self._refresh()
        return added

    def delete(self, patterns, progress=None):
        """Removes the entries the wildcard patterns match by building the
        archive anew without them; returns the number removed."""
        with _Session(self.path, progress) as session:
            session.read_directory()
            count = session.select(patterns)
            if count == 0:
                return 0
            lib.QNEntryListToggleMarks(session.list)
            with _Replacement(self.path) as replacement:
                destination = lib.NewQNPkArchive(_encode(replacement.temporary))
                if not destination:
                    raise MemoryError("no memory for an archive")
                try:
                    lib.QNArchiveSetComment(destination, lib.QNArchiveGetComment(session.archive))
                    result = lib.QNArchiveCreateFromArchive(destination, session.archive, session.list)
                    session.check(result, destination)
                finally:
                    lib.DeleteQNArchive(destination)
        self._refresh()
        return count


def open(path):  # noqa: A001 - the module's entry point, as zipfile's ZipFile
    """Opens an existing archive: quarnelite.open(path) is Archive(path)."""
    return Archive(path)


def create(path, paths, level=6, recursive=False, progress=None, comment=None, threads=None):
    """Makes a new archive of the files that `paths` name, deflated at `level`
    (0: stored) on `threads` threads (None: every processor; the bytes are
    the same). An archive of that name is replaced only once the new one is
    complete. Returns the new Archive."""
    _check_level(level)
    path = os.path.abspath(os.fspath(path))
    with _Replacement(path) as replacement:
        with _Session(replacement.temporary, progress, level, threads) as session:
            _add_files(session, paths, level, recursive)
            if comment is not None:
                lib.QNArchiveSetComment(session.archive,
                                        comment.encode("utf-8") if isinstance(comment, str) else comment)
            session.check(lib.QNArchiveCreate(session.archive, session.list))
            _warn_of_changed_files(session)
    return Archive(path)
