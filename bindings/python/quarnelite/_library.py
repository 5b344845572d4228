"""Loading libquarnelite.so and declaring the flat functions the module uses."""
import ctypes
import ctypes.util
import glob
import os

int16, uint16, int32, uint32 = ctypes.c_int16, ctypes.c_uint16, ctypes.c_int32, ctypes.c_uint32
handle, text = ctypes.c_void_p, ctypes.c_char_p

# The abortable progress function: (name, object %, job %) -> nonzero stops.
PROGRESS = ctypes.CFUNCTYPE(int16, ctypes.c_char_p, int16, int16)


class ZipDir(ctypes.Structure):
    """The flat header's directory record: packed, pointers first."""
    _pack_ = 1
    _fields_ = [("name", ctypes.c_void_p), ("comment", ctypes.c_void_p),
                ("compressedSize", int32), ("position", int32), ("size", int32),
                ("crc", uint32), ("mark", int16), ("month", int16), ("day", int16),
                ("year", int16), ("hour", int16), ("minute", int16), ("second", int16),
                ("readOnly", ctypes.c_int8), ("archive", ctypes.c_int8),
                ("system", ctypes.c_int8), ("hidden", ctypes.c_int8),
                ("directory", ctypes.c_int8), ("level", ctypes.c_uint8)]


SIGNATURES = {
    "NewQNPkArchive": (handle, [text]),
    "DeleteQNArchive": (None, [handle]),
    "QNArchiveSetWorkerCount": (None, [handle, int16]),
    "QNArchiveReadDirectory": (int16, [handle, handle]),
    "QNArchiveWriteDirectory": (int16, [handle, handle]),
    "QNArchiveCreate": (int16, [handle, handle]),
    "QNArchiveCreateFromArchive": (int16, [handle, handle, handle]),
    "QNArchiveAppend": (int16, [handle, handle]),
    "QNArchiveExtract": (int16, [handle, handle]),
    "QNArchiveGetComment": (text, [handle]),
    "QNArchiveSetComment": (int16, [handle, text]),
    "QNArchiveClearError": (None, [handle]),
    "QNArchiveGetStatusCode": (int16, [handle]),
    "QNArchiveGetStatusString": (text, [handle]),
    "QNArchiveGetStatusDetail": (text, [handle]),
    "NewQNListPkCompressFileTools": (handle, [handle, int16, int16, int16]),
    "NewQNListPkDecompressFileTools": (handle, [handle]),
    "DeleteQNEntryList": (None, [handle]),
    "QNEntryListGetFirstEntry": (handle, [handle]),
    "QNEntryListSetMarks": (int16, [handle, text]),
    "QNEntryListClearMarks": (int16, [handle, text]),
    "QNEntryListToggleMarks": (int16, [handle]),
    "NewQNEntry": (handle, [handle, handle, handle, handle]),
    "QNEntryGetNextEntry": (handle, [handle]),
    "QNEntryGetCompressedSize": (int32, [handle]),
    "QNEntryGetCrc32": (int32, [handle]),
    "QNEntryGetComment": (text, [handle]),
    "QNEntrySetMark": (None, [handle]),
    "QNEntryGetMark": (int16, [handle]),
    "QNEntryChangedWhileRead": (int16, [handle]),
    "QNEntryGetStoredName": (text, [handle]),
    "QNEntryGetDecodedName": (text, [handle]),
    "QNEntryNameWasMadeSafe": (int16, [handle]),
    "QNEntryGetStorage": (handle, [handle]),
    "QNEntrySetStorage": (None, [handle, handle]),
    "QNEntryGetDecompressor": (handle, [handle]),
    "QNReadDirEntryVB": (None, [ctypes.POINTER(ZipDir), handle]),
    "_UpdateEntry": (None, [handle, ctypes.POINTER(ZipDir)]),
    "NewQNFile": (handle, [text]),
    "NewQNMemory": (handle, [text, ctypes.c_void_p, uint16]),
    "DeleteQNStorage": (None, [handle]),
    "QNStorageOpen": (int16, [handle]),
    "QNStorageClose": (int16, [handle]),
    "QNStorageDelete": (int16, [handle]),
    "QNStorageGetSize": (int32, [handle]),
    "QNStorageGetName": (text, [handle]),
    "QNStorageReadBuffer": (uint16, [handle, ctypes.c_void_p, uint16]),
    "QNStorageGetStatusCode": (int16, [handle]),
    "QNStorageGetStatusString": (text, [handle]),
    "QNStorageGetStatusDetail": (text, [handle]),
    "QNStorageGetTime": (None, [handle] + [ctypes.POINTER(int16)] * 3),
    "QNStorageGetDate": (None, [handle] + [ctypes.POINTER(int16)] * 3),
    "QNStorageDirectory": (int16, [handle]),
    "NewQNCopyCompressor": (handle, []),
    "NewQNPkCompressor": (handle, [int16, int16, int16]),
    "NewQNAbortableMonitor": (handle, [PROGRESS]),
    "DeleteQNMonitor": (None, [handle]),
}


def _candidates():
    """Where the library may be: QUARNELITE_LIBRARY, beside the package, the
    system's library path."""
    named = os.environ.get("QUARNELITE_LIBRARY")
    if named:
        yield named
        return
    here = os.path.dirname(os.path.abspath(__file__))
    yield from sorted(glob.glob(os.path.join(here, "libquarnelite.so*")))
    found = ctypes.util.find_library("quarnelite")
    if found:
        yield found
    yield "libquarnelite.so.0"
    yield "libquarnelite.so"


def load():
    errors = []
    for candidate in _candidates():
        try:
            library = ctypes.CDLL(candidate)
        except OSError as error:
            errors.append(str(error))
            continue
        for name, (result, arguments) in SIGNATURES.items():
            function = getattr(library, name)
            function.restype, function.argtypes = result, arguments
        return library
    raise ImportError("cannot load libquarnelite.so (set QUARNELITE_LIBRARY to its path): " +
                      "; ".join(errors))


lib = load()
