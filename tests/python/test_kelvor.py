"""The Python module over the staged library (tests/lib/installed_test.sh
python): a set made by the kelvor program, read, extracted and tested."""

import fcntl
import os
import shutil
import struct

import pytest

import kelvor

SET = os.environ["KELVOR_TEST_SET"]
SOURCE = os.environ["KELVOR_TEST_SOURCE"]
# Restored name -> the file packed under it.
PACKED = {
    "DOCS/README": "docs/README",
    "BIN/PROG.BIN": "bin/PROG.BIN",
    "DATA/NUMBERS.TXT": "data/numbers.txt",
    "DATA/EMPTY": "data/EMPTY",
}


def packed_bytes(name):
    with open(os.path.join(SOURCE, PACKED[name]), "rb") as f:
        return f.read()


def copy_set(tmp_path):
    """The set's files in a directory of the test's own."""
    folder = tmp_path / "vols"
    folder.mkdir()
    base = os.path.dirname(SET)
    for name in os.listdir(base):
        shutil.copy(os.path.join(base, name), folder / name)
    return folder


def test_entries_and_bytes():
    with kelvor.open([SET]) as kset:
        entries = list(kset)
        assert sorted(e.name for e in entries) == sorted(PACKED)
        assert kset.problems == []
        assert len(kset.volumes) >= 3
        for entry in entries:
            data = kset.read(entry)
            assert data == packed_bytes(entry.name), entry.name
            assert entry.size == len(data)
        kinds = {e.name: e.compressed for e in entries}
        assert kinds["BIN/PROG.BIN"] is False and kinds["DOCS/README"] is True


def test_extract_gives_back_every_byte_time_and_mode(tmp_path):
    with kelvor.open(SET) as kset:
        entries = {e.name: e for e in kset}
        assert kset.extract(tmp_path / "out") == len(PACKED)
    for name in PACKED:
        restored = tmp_path / "out" / name
        assert restored.read_bytes() == packed_bytes(name)
        # The listing gives the packed file's time and bits; both come back.
        packed = os.stat(os.path.join(SOURCE, PACKED[name]))
        entry = entries[name]
        assert entry.mtime is not None and entry.mode is not None
        assert int(entry.mtime) == int(packed.st_mtime)
        assert entry.mode == packed.st_mode & 0o777
        assert int(os.stat(restored).st_mtime) == int(packed.st_mtime)
        assert os.stat(restored).st_mode & 0o777 == entry.mode & ~current_umask()


def current_umask():
    mask = os.umask(0o022)
    os.umask(mask)
    return mask


def test_set_named_by_base_name_or_by_its_volumes():
    base = SET[: -len(".0")]
    volumes = sorted((os.path.join(os.path.dirname(SET), n)
                      for n in os.listdir(os.path.dirname(SET)) if n[4:].isdigit()),
                     key=lambda p: int(p.rsplit(".", 1)[1]))
    for paths in ([base], volumes):
        with kelvor.open(paths) as kset:
            assert sorted(e.name for e in kset) == sorted(PACKED)


@pytest.mark.parametrize("language,text", [(kelvor.ENGLISH, "set not found"),
                                           (kelvor.FRENCH, "jeu introuvable")])
def test_missing_set_raises_with_code_and_text(tmp_path, language, text):
    missing = str(tmp_path / "NOSET.0")
    with pytest.raises(kelvor.Error) as caught:
        kelvor.open([missing], language=language)
    assert caught.value.code == 3
    assert caught.value.text == text
    assert "NOSET" in caught.value.detail


def test_damaged_volume_is_reported_and_nothing_false_is_extracted(tmp_path):
    folder = copy_set(tmp_path)
    with kelvor.open(SET) as kset:
        numbers = next(e for e in kset if e.name == "DATA/NUMBERS.TXT")
    cut = folder / f"set.{numbers.volumes[1]}"
    data = cut.read_bytes()
    cut.write_bytes(data[: len(data) // 2])  # the volume of its end cut in half
    with kelvor.open([str(folder / "set.0")]) as kset:
        assert kset.problems, "the cut volume is a problem"
        with pytest.raises(kelvor.Error) as caught:
            kset.test()
        assert caught.value.code == 6
        assert "set." in caught.value.detail
        with pytest.raises(kelvor.Error):
            kset.extract(tmp_path / "out")
    # The file in the cut volume never takes its name.
    assert not (tmp_path / "out" / "DATA" / "NUMBERS.TXT").exists()


def test_changed_bytes_disagree_with_the_manifest(tmp_path):
    folder = copy_set(tmp_path)
    volume = folder / "set.0"
    data = bytearray(volume.read_bytes())
    name_end = data.index(b"PROG.BIN!\0") + len(b"PROG.BIN!\0")
    at = name_end + 4 + 10  # past the length field, into the data
    data[at] ^= 0xFF  # one byte of the stored file
    volume.write_bytes(bytes(data))
    with kelvor.open([str(volume)]) as kset:
        entry = next(e for e in kset if e.name == "BIN/PROG.BIN")
        with pytest.raises(kelvor.Error) as caught:
            kset.read(entry)
        assert caught.value.code == 8
        assert "BIN/PROG.BIN" in caught.value.detail


def test_streams_round_trip_and_cut_stream():
    data = b"the same words, the same words, the same words\n" * 200
    for best in (False, True):
        stream = kelvor.compress(data, best=best)
        assert len(stream) < len(data)
        assert kelvor.expand(stream) == data
    with pytest.raises(kelvor.Error) as caught:
        kelvor.expand(b"\x00\x01")  # a reference cut after its first byte
    assert caught.value.code == 7


def test_version():
    assert kelvor.version().count(".") == 2


def volume_entry(name, data, flags=0):
    """One entry as a volume holds it: header word, name and its zero, length, data."""
    name = name.encode("cp437")
    return (struct.pack("<H", flags | (len(name) + 1)) + name + b"\0" +
            struct.pack("<i", len(data)) + data)


def stored_set(folder, files):
    """A one-volume set of stored files: {stored name (no "!"): bytes}."""
    folder.mkdir(exist_ok=True)
    volume = folder / "S.0"
    volume.write_bytes(b"".join(volume_entry(n + "!", d) for n, d in files.items()))
    return volume


def test_a_link_in_the_target_is_never_followed(tmp_path):
    outside = tmp_path / "outside"
    outside.mkdir()
    target = tmp_path / "target"
    target.mkdir()
    (target / "DATA").symlink_to(outside)
    volume = stored_set(tmp_path / "vols", {"DATA\\EVIL.TXT": b"evil", "GOOD.TXT": b"good"})
    with kelvor.open(volume) as kset:
        with pytest.raises(kelvor.Error) as caught:
            kset.extract(target)
        assert caught.value.code == 10  # KELVOR_E_REFUSED
        assert "DATA" in caught.value.detail
    assert list(outside.iterdir()) == []
    assert (target / "GOOD.TXT").read_bytes() == b"good"


def test_names_leading_outside_are_refused_at_open(tmp_path):
    volume = stored_set(tmp_path / "vols", {"..\\UP.TXT": b"up", "OK.TXT": b"ok"})
    with kelvor.open(volume) as kset:
        assert [e.name for e in kset] == ["OK.TXT"]
        assert any("UP.TXT" in p for p in kset.problems)
        with pytest.raises(kelvor.Error) as caught:
            kset.extract(tmp_path / "target")
        assert caught.value.code == 6  # KELVOR_E_DAMAGED: x stops at the refused entry
    assert not (tmp_path / "UP.TXT").exists()


def test_a_directory_in_use_by_another_run_is_refused(tmp_path):
    target = tmp_path / "target"
    target.mkdir()
    volume = stored_set(tmp_path / "vols", {"A.TXT": b"a"})
    with open(target / "_.lock", "w") as held:
        fcntl.flock(held, fcntl.LOCK_EX | fcntl.LOCK_NB)
        with kelvor.open(volume, language=kelvor.FRENCH) as kset:
            with pytest.raises(kelvor.Error) as caught:
                kset.extract(target)
    assert caught.value.code == 11  # KELVOR_E_LOCKED
    assert caught.value.text.startswith("r\u00e9pertoire d\u00e9j\u00e0 utilis\u00e9")
    assert not (target / "A.TXT").exists()


def test_salvage_keeps_the_readable_part_beside_the_name(tmp_path):
    text = b"".join(b"line %d\n" % i for i in range(2000))
    folder = tmp_path / "vols"
    folder.mkdir()
    stream = kelvor.compress(text)
    (folder / "S.0").write_bytes(volume_entry("WHOLE.TXT!", b"whole") +
                                 volume_entry("CUT.TXT", stream)[: -len(stream) // 2])
    with kelvor.open(folder / "S.0", salvage=True) as kset:
        with pytest.raises(kelvor.Error):
            kset.extract(tmp_path / "out", salvage=True)
    assert (tmp_path / "out" / "WHOLE.TXT").read_bytes() == b"whole"
    assert not (tmp_path / "out" / "CUT.TXT").exists()
    partial = (tmp_path / "out" / "CUT.TXT.partial").read_bytes()
    assert 0 < len(partial) < len(text) and text.startswith(partial)
