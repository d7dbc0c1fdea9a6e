"""veltrana_qrcode.dask.encode_to_files: partitions on Dask workers, files
through fsspec, failures collected, complete files skipped on a rerun.

The LocalCluster cases are marked `cluster` (run them alone with
`-m cluster`); the local scheduler cases run with the rest."""

from __future__ import annotations

import os
from concurrent.futures import ThreadPoolExecutor

import pytest

import veltrana_qrcode as vq

pytest.importorskip("dask")
pytest.importorskip("fsspec")
from veltrana_qrcode.dask import encode_to_files  # noqa: E402


def _items(n, prefix="item"):
    items = []
    for i in range(n):
        item = {"text": f"{prefix} {i}", "filename": f"code{i:04d}"}
        if i % 7 == 0:
            item["dots"] = "circle"  # a per-item option over the shared style
        items.append(item)
    return items


def _decode_all(folder, n):
    paths = [folder / f"code{i:04d}.png" for i in range(n)]
    with ThreadPoolExecutor(max_workers=8) as pool:
        found = list(pool.map(vq.decode, paths))
    return [[d.text for d in f] for f in found]


def _leftovers(folder):
    return [p.name for p in folder.iterdir() if p.name.endswith(".tmp")]


def test_local_scheduler_writes_skips_and_reports(tmp_path):
    items = _items(60)
    items[5] = {"text": "bad option", "filename": "bad5", "dots": "sqaure"}
    items[9] = {"filename": "no-text"}
    items[12] = {"text": "escape", "filename": "../up.png"}
    items[20] = {"text": "unknown type", "filename": "x.gif"}
    items[33] = "not a mapping"
    written, failures = encode_to_files(items, tmp_path, partition_size=16, module_size=2)
    assert written == 55
    assert [i for i, _ in failures] == [5, 9, 12, 20, 33]
    messages = dict(failures)
    assert messages[5] == "options: unknown dots 'sqaure' (did you mean 'square'?)"
    assert messages[9] == "item: 'text' is missing"
    assert messages[12] == "item: filename '../up.png' must be a plain name inside out_dir"
    assert messages[20].startswith("item: cannot tell the format of 'x.gif'")
    assert messages[33] == "item: must be a mapping with 'text' and 'filename'"
    assert not (tmp_path.parent / "up.png").exists() and _leftovers(tmp_path) == []
    # The same bytes as make() with the same options.
    assert (tmp_path / "code0007.png").read_bytes() == \
        vq.make("item 7", module_size=2, dots="circle").png()
    again = encode_to_files(items, tmp_path, partition_size=16, module_size=2)
    assert again.written == 0 and [i for i, _ in again.failures] == [5, 9, 12, 20, 33]
    assert encode_to_files(items[:3], tmp_path, overwrite=True, module_size=2).written == 3


def test_formats_by_suffix_and_bad_shared_style(tmp_path):
    items = [{"text": "svg", "filename": "a.svg"}, {"text": "txt", "filename": "b.txt"},
             {"text": "forced", "filename": "c.data", "format": "svg"}]
    assert encode_to_files(items, str(tmp_path)) == (3, [])
    assert (tmp_path / "a.svg").read_text() == vq.make("svg").svg()
    assert (tmp_path / "c.data").read_text() == vq.make("forced").svg()
    assert (tmp_path / "b.txt").read_bytes() == vq.make("txt").render("txt")
    with pytest.raises(vq.QRError, match="options: unknown key 'dot-colour'"):
        encode_to_files(items, tmp_path, dot_colour="red")
    with pytest.raises(vq.QRError, match="partition_size"):
        encode_to_files(items, tmp_path, partition_size=0)


def test_fsspec_paths_and_a_killed_run(tmp_path):
    # Any filesystem fsspec knows: its in-memory one here (same process).
    import fsspec

    items = _items(12)
    assert encode_to_files(items, "memory://vq-test/codes", module_size=2) == (12, [])
    fs = fsspec.filesystem("memory")
    assert vq.decode(fs.cat("/vq-test/codes/code0011.png"))[0].text == "item 11"
    fs.rm("/vq-test", recursive=True)
    # A worker killed while writing leaves only its temporary name, which a
    # rerun neither takes for the file nor trips over.
    (tmp_path / ".code0004.png.0123abcd.tmp").write_bytes(b"\x89PNG\r\n")
    (tmp_path / "code0005.png").write_bytes(b"")  # empty: not a complete file
    assert encode_to_files(items, tmp_path, module_size=2) == (12, [])
    assert vq.decode(tmp_path / "code0004.png")[0].text == "item 4"
    assert vq.decode(tmp_path / "code0005.png")[0].text == "item 5"


@pytest.fixture(scope="module")
def client():
    distributed = pytest.importorskip("distributed")
    cluster = distributed.LocalCluster(n_workers=2, threads_per_worker=2, processes=True,
                                       dashboard_address=None, silence_logs=40)
    with distributed.Client(cluster) as c:
        yield c
    cluster.close()


@pytest.mark.cluster
def test_cluster_writes_2000_files_then_only_the_missing_ones(client, tmp_path):
    n = 2000
    items = _items(n)
    written, failures = encode_to_files(items, str(tmp_path), client=client,
                                        partition_size=250, module_size=3, ecc="L")
    assert (written, failures) == (n, [])
    assert _decode_all(tmp_path, n) == [[f"item {i}"] for i in range(n)]
    assert _leftovers(tmp_path) == []

    gone = [3, 250, 251, 499, 777, 1000, 1333, 1750, 1998, 1999]
    for i in gone:
        os.unlink(tmp_path / f"code{i:04d}.png")
    kept = {p.name: (p.stat().st_ino, p.stat().st_mtime_ns) for p in tmp_path.iterdir()}
    written, failures = encode_to_files(items, str(tmp_path), client=client,
                                        partition_size=250, module_size=3, ecc="L")
    assert (written, failures) == (10, [])
    assert {p.name: (p.stat().st_ino, p.stat().st_mtime_ns)
            for p in tmp_path.iterdir() if p.name in kept} == kept
    assert [vq.decode(tmp_path / f"code{i:04d}.png")[0].text for i in gone] == \
        [f"item {i}" for i in gone]


@pytest.mark.cluster
def test_cluster_takes_a_bag_and_reports_global_indexes(client, tmp_path):
    import dask.bag

    items = _items(300, "bag")
    items[123] = {"text": "x", "filename": "bad", "mask": 9}
    bag = dask.bag.from_sequence(items, npartitions=5)
    written, failures = encode_to_files(bag, tmp_path, client=client, module_size=2)
    assert written == 299
    assert failures == [(123, "options: 'mask' must be an integer from 0 to 7 (got 9)")]
    assert vq.decode(tmp_path / "code0299.png")[0].text == "bag 299"
