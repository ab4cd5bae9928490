"""Reading kelvor volume sets and tosk streams, over libkelvor with ctypes.

    import kelvor
    with kelvor.open(["disks/VOLARC.0"]) as kset:
        for entry in kset:
            print(entry.name, entry.size)
            data = kset.read(entry)
        kset.extract("restored")

Every failure raises kelvor.Error, which carries the library's status code
(.code), its text (.text) and the detail naming the file and the cause
(.detail).
"""

import ctypes
import os

__all__ = ["Error", "Entry", "Set", "open", "compress", "expand", "version"]

_library = None


def _lib():
    global _library
    if _library is None:
        name = os.environ.get("KELVOR_LIBRARY", "libkelvor.so.1")
        lib = ctypes.CDLL(name)
        lib.kelvor_version.restype = ctypes.c_char_p
        lib.kelvor_strerror.restype = ctypes.c_char_p
        lib.kelvor_strerror.argtypes = [ctypes.c_int, ctypes.c_int]
        lib.kelvor_free.argtypes = [ctypes.c_void_p]
        lib.kelvor_open_error.restype = ctypes.c_char_p
        lib.kelvor_set_open.argtypes = [
            ctypes.POINTER(ctypes.c_void_p), ctypes.POINTER(ctypes.c_char_p),
            ctypes.c_size_t, ctypes.c_uint, ctypes.c_int]
        lib.kelvor_set_close.argtypes = [ctypes.c_void_p]
        lib.kelvor_set_error.restype = ctypes.c_char_p
        lib.kelvor_set_error.argtypes = [ctypes.c_void_p]
        for name in ("kelvor_set_volume_count", "kelvor_set_problem_count",
                     "kelvor_set_entry_count", "kelvor_set_files_done"):
            getattr(lib, name).restype = ctypes.c_size_t
            getattr(lib, name).argtypes = [ctypes.c_void_p]
        for name in ("kelvor_set_volume_path", "kelvor_set_problem"):
            getattr(lib, name).restype = ctypes.c_char_p
            getattr(lib, name).argtypes = [ctypes.c_void_p, ctypes.c_size_t]
        lib.kelvor_set_entry.argtypes = [ctypes.c_void_p, ctypes.c_size_t,
                                         ctypes.POINTER(_CEntry)]
        lib.kelvor_set_read_buffer.argtypes = [
            ctypes.c_void_p, ctypes.c_size_t, ctypes.POINTER(ctypes.c_void_p),
            ctypes.POINTER(ctypes.c_size_t)]
        lib.kelvor_set_test.argtypes = [ctypes.c_void_p]
        lib.kelvor_set_extract.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_uint]
        for name in ("tosk_encode_buffer", "tosk_decode_buffer"):
            fn = getattr(lib, name)
            head = [ctypes.c_int] if name == "tosk_encode_buffer" else []
            fn.argtypes = head + [ctypes.c_void_p, ctypes.c_size_t,
                                  ctypes.POINTER(ctypes.c_void_p),
                                  ctypes.POINTER(ctypes.c_size_t)]
        _library = lib
    return _library


class _CEntry(ctypes.Structure):
    _fields_ = [
        ("stored_name", ctypes.c_char_p),
        ("stored_name_utf8", ctypes.c_char_p),
        ("name", ctypes.c_char_p),
        ("size", ctypes.c_uint64),
        ("packed", ctypes.c_uint64),
        ("compressed", ctypes.c_int),
        ("whole", ctypes.c_int),
        ("first_volume", ctypes.c_uint32),
        ("last_volume", ctypes.c_uint32),
        ("has_time", ctypes.c_int),
        ("mtime", ctypes.c_int64),
        ("mtime_nanoseconds", ctypes.c_long),
        ("has_mode", ctypes.c_int),
        ("mode", ctypes.c_uint),
    ]


ENGLISH = 0
FRENCH = 1
OPEN_SALVAGE = 0x1
EXTRACT_KEEP_EXISTING = 0x1
EXTRACT_LOWER = 0x2
EXTRACT_SALVAGE = 0x4


class Error(Exception):
    """A failure of the library: code, its text, and the detail."""

    def __init__(self, code, detail="", language=ENGLISH):
        self.code = code
        self.text = _lib().kelvor_strerror(code, language).decode("utf-8")
        self.detail = detail
        super().__init__(f"{self.text}: {detail}" if detail else self.text)


class Entry:
    """One file of a set."""

    def __init__(self, index, c):
        self.index = index
        self.stored_name = c.stored_name  # bytes, code page 437
        self.stored_name_utf8 = c.stored_name_utf8.decode("utf-8")
        self.name = c.name.decode("utf-8", "surrogateescape")
        self.size = c.size
        self.packed = c.packed
        self.compressed = bool(c.compressed)
        self.whole = bool(c.whole)
        self.volumes = (c.first_volume, c.last_volume)
        self.mtime = (c.mtime + c.mtime_nanoseconds / 1e9) if c.has_time else None
        self.mode = c.mode if c.has_mode else None

    def __repr__(self):
        return f"Entry({self.name!r}, size={self.size})"


def _taken_buffer(pointer, size):
    try:
        return ctypes.string_at(pointer, size.value) if size.value else b""
    finally:
        _lib().kelvor_free(pointer)


class Set:
    """An open set; iterate it for its entries."""

    def __init__(self, paths, salvage=False, language=ENGLISH):
        if isinstance(paths, (str, bytes, os.PathLike)):
            paths = [paths]
        encoded = [os.fsencode(p) for p in paths]
        array = (ctypes.c_char_p * len(encoded))(*encoded)
        handle = ctypes.c_void_p()
        self._language = language
        status = _lib().kelvor_set_open(ctypes.byref(handle), array, len(encoded),
                                        OPEN_SALVAGE if salvage else 0, language)
        if status != 0:
            raise Error(status, _lib().kelvor_open_error().decode("utf-8", "replace"),
                        language)
        self._handle = handle

    def _check(self, status):
        if status != 0:
            detail = _lib().kelvor_set_error(self._handle).decode("utf-8", "replace")
            raise Error(status, detail, self._language)

    def _live(self):
        if not self._handle:
            raise ValueError("the set is closed")
        return self._handle

    def close(self):
        if getattr(self, "_handle", None):
            _lib().kelvor_set_close(self._handle)
            self._handle = None

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()

    def __del__(self):
        self.close()

    @property
    def volumes(self):
        h = self._live()
        return [os.fsdecode(_lib().kelvor_set_volume_path(h, i))
                for i in range(_lib().kelvor_set_volume_count(h))]

    @property
    def problems(self):
        h = self._live()
        return [_lib().kelvor_set_problem(h, i).decode("utf-8", "replace")
                for i in range(_lib().kelvor_set_problem_count(h))]

    def entries(self):
        h = self._live()
        result = []
        for i in range(_lib().kelvor_set_entry_count(h)):
            c = _CEntry()
            self._check(_lib().kelvor_set_entry(h, i, ctypes.byref(c)))
            result.append(Entry(i, c))
        return result

    def __iter__(self):
        return iter(self.entries())

    def __len__(self):
        return _lib().kelvor_set_entry_count(self._live())

    def read(self, entry):
        """The bytes of an entry (an Entry or its index)."""
        index = entry.index if isinstance(entry, Entry) else int(entry)
        pointer, size = ctypes.c_void_p(), ctypes.c_size_t()
        self._check(_lib().kelvor_set_read_buffer(self._live(), index, ctypes.byref(pointer),
                                                  ctypes.byref(size)))
        return _taken_buffer(pointer, size)

    def test(self):
        """Reads the whole set again; raises Error when it is not whole."""
        self._check(_lib().kelvor_set_test(self._live()))

    def extract(self, directory, keep_existing=False, lower=False, salvage=False):
        """Restores the set below directory, with every safety rule of x."""
        flags = ((EXTRACT_KEEP_EXISTING if keep_existing else 0) |
                 (EXTRACT_LOWER if lower else 0) | (EXTRACT_SALVAGE if salvage else 0))
        self._check(_lib().kelvor_set_extract(self._live(), os.fsencode(directory), flags))
        return _lib().kelvor_set_files_done(self._handle)


def open(paths, salvage=False, language=ENGLISH):  # noqa: A001 - the module's entry point
    """Opens the set the paths name (its first volume, its base name, or its volumes)."""
    return Set(paths, salvage=salvage, language=language)


def compress(data, best=False):
    """A tosk stream of data."""
    pointer, size = ctypes.c_void_p(), ctypes.c_size_t()
    status = _lib().tosk_encode_buffer(1 if best else 0, data, len(data), ctypes.byref(pointer),
                                       ctypes.byref(size))
    if status != 0:
        raise Error(status)
    return _taken_buffer(pointer, size)


def expand(stream):
    """The bytes of a tosk stream; Error when it is cut short."""
    pointer, size = ctypes.c_void_p(), ctypes.c_size_t()
    status = _lib().tosk_decode_buffer(stream, len(stream), ctypes.byref(pointer),
                                       ctypes.byref(size))
    data = _taken_buffer(pointer, size) if pointer.value else b""
    if status != 0:
        raise Error(status)
    return data


def version():
    return _lib().kelvor_version().decode("ascii")
