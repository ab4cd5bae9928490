"""The Python module over the staged library (tests/lib/installed_test.sh
python): a set made by the kelvor program, read, extracted and tested."""

import os
import shutil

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


def test_extract_gives_back_every_byte(tmp_path):
    with kelvor.open(SET) as kset:
        assert kset.extract(tmp_path / "out") == len(PACKED)
    for name in PACKED:
        assert (tmp_path / "out" / name).read_bytes() == packed_bytes(name)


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
