"""Batch encoding on a Dask cluster: many items to files, partition by partition.

    >>> from dask.distributed import Client
    >>> from veltrana_qrcode.dask import encode_to_files
    >>> client = Client("tcp://scheduler:8786")          # or a LocalCluster
    >>> written, failures = encode_to_files(items, "s3://bucket/codes", client=client,
    ...                                     preset="modern")

Each worker encodes its partition with qr_make and writes through fsspec, so
``out_dir`` may be a local folder or any path fsspec knows (a shared
filesystem, s3://, gcs://, ...). Every file is written under a temporary name
and renamed, so a killed worker leaves no partial file, and a rerun with
``overwrite=False`` (the default) skips the items whose file exists.

Dask (``python3-dask``, ``python3-distributed``) and fsspec
(``python3-fsspec``) are needed only when :func:`encode_to_files` is called;
the rest of the package works without them.
"""

from __future__ import annotations

import itertools
import uuid
from typing import Any, Dict, Iterable, Iterator, List, Mapping, NamedTuple, Tuple

from ._core import SUFFIX_FORMATS, QRError, make_raw, options_dict, text_bytes

__all__ = ["encode_to_files", "EncodeResult"]


class EncodeResult(NamedTuple):
    """What :func:`encode_to_files` did: files written, and the items that
    failed as (index in the input, message), in index order. Items skipped
    because their file was already there count in neither."""

    written: int
    failures: List[Tuple[int, str]]


def _need(module: str, package: str) -> Any:
    import importlib

    try:
        return importlib.import_module(module)
    except ImportError as exc:
        raise ImportError(
            f"veltrana_qrcode.dask.encode_to_files needs {module.split('.')[0]}: "
            f"apt install {package}, or pip install 'dask[bag,distributed]' fsspec") from exc


def _file_name(item: Mapping[str, Any]) -> Tuple[str, str]:
    """(file name, format) of an item; a name without a suffix gets .png."""
    name = item.get("filename")
    if not isinstance(name, str) or not name:
        raise QRError("item: 'filename' must be a non-empty string")
    if "/" in name or "\\" in name or "\0" in name or name in (".", ".."):
        raise QRError(f"item: filename '{name}' must be a plain name inside out_dir")
    fmt = item.get("format")
    dot = name.rfind(".")
    if dot <= 0:  # no suffix (".hidden" has none either)
        return name + ".png", fmt or "png"
    suffix = name[dot:].lower()
    if fmt is None:
        fmt = SUFFIX_FORMATS.get(suffix)
        if fmt is None:
            raise QRError(f"item: cannot tell the format of '{name}' "
                          "(use .png, .svg or .txt, or a 'format' key)")
    return name, fmt


def _complete(fs: Any, path: str) -> bool:
    # Files only appear by rename once whole, so any file there is complete.
    try:
        info = fs.info(path)
    except (OSError, ValueError):
        return False
    return info.get("type") == "file" and (info.get("size") or 0) > 0


def encode_partition(start: int, items: Iterable[Mapping[str, Any]], out_dir: str,
                     style: Mapping[str, Any], overwrite: bool
                     ) -> Tuple[int, int, List[Tuple[int, str]]]:
    """Runs on a worker: encodes and writes one partition.

    Returns (items seen, files written, failures) with failure indexes
    counted from ``start``. One item's failure never stops the others.
    """
    _need("fsspec", "python3-fsspec")
    from fsspec.core import url_to_fs

    fs, root = url_to_fs(out_dir)
    seen = written = 0
    failures: List[Tuple[int, str]] = []
    made_root = False
    for offset, item in enumerate(items):
        seen += 1
        index = start + offset
        tmp = None
        try:
            if not isinstance(item, Mapping):
                raise QRError("item: must be a mapping with 'text' and 'filename'")
            name, fmt = _file_name(item)
            path = f"{root.rstrip('/')}/{name}"
            if not overwrite and _complete(fs, path):
                continue
            text = item.get("text")
            if text is None and "payload" not in item:
                raise QRError("item: 'text' is missing")
            extra = {k: v for k, v in item.items() if k not in ("text", "filename", "format")}
            options = {**style, **options_dict(extra), "format": fmt}
            data = make_raw(None if text is None else text_bytes(text), options)
            if not made_root:
                fs.makedirs(root, exist_ok=True)
                made_root = True
            tmp = f"{root.rstrip('/')}/.{name}.{uuid.uuid4().hex}.tmp"
            with fs.open(tmp, "wb") as f:
                f.write(data)
            fs.mv(tmp, path)
            tmp = None
            written += 1
        except Exception as exc:  # every failure is the item's, reported with its index
            failures.append((index, str(exc) or type(exc).__name__))
            if tmp is not None:
                try:
                    fs.rm(tmp)
                except Exception:
                    pass
    return seen, written, failures


def _bag_partition(part: Iterable[Any], out_dir: str, base: Dict[str, Any], overwrite: bool
                   ) -> List[Tuple[int, int, List[Tuple[int, str]]]]:
    return [encode_partition(0, part, out_dir, base, overwrite)]


def _chunks(items: Iterable[Any], size: int) -> Iterator[Tuple[int, List[Any]]]:
    it = iter(items)
    start = 0
    while True:
        chunk = list(itertools.islice(it, size))
        if not chunk:
            return
        yield start, chunk
        start += len(chunk)


def _default_client() -> Any:
    try:
        from distributed import default_client
        return default_client()
    except (ImportError, ValueError):
        return None


def encode_to_files(items: Any, out_dir: str, *, client: Any = None, partition_size: int = 1000,
                    overwrite: bool = False, **style: Any) -> EncodeResult:
    """Encodes every ``{"text", "filename"}`` item to a file in ``out_dir``.

    ``items`` is an iterable of mappings or a ``dask.bag.Bag`` of them; an
    item may hold a ``"payload"`` object instead of a text, and its own options (the keywords of
    :func:`veltrana_qrcode.make`, which override ``**style``) and a
    ``"format"``; else the file name's suffix (.png, .svg, .txt) chooses it,
    and a name without one gets ".png". ``client`` is a
    ``distributed.Client``; without one, the current default client is used,
    else Dask's local threaded scheduler. Returns the number of files written
    and the failures as (index, message), instead of stopping at the first.
    """
    _need("dask", "python3-dask")
    _need("fsspec", "python3-fsspec")
    if not isinstance(partition_size, int) or partition_size < 1:
        raise QRError(f"encode_to_files: partition_size must be a positive integer, "
                      f"got {partition_size!r}")
    base = options_dict({"ecc": "M", "module_size": 10, "margin": 4, **style})
    # A bad shared option is one mistake, not one failure per item. Only the
    # parser's refusals count here: a logo path may exist on the workers only.
    try:
        make_raw(b"a", {**base, "format": "png"})
    except QRError as exc:
        if str(exc).startswith("options:"):
            raise
    out_dir = str(out_dir)
    client = client if client is not None else _default_client()

    import dask.bag

    results: List[Tuple[int, int, List[Tuple[int, str]]]] = []
    if isinstance(items, dask.bag.Bag):
        # Indexes are local to a partition until the counts of the ones
        # before it are known.
        parts = items.map_partitions(_bag_partition, out_dir, base, overwrite)
        results = list(client.compute(parts).result() if client is not None
                       else parts.compute())
        offset = 0
        shifted = []
        for seen, written, failures in results:
            shifted.append((seen, written, [(offset + i, m) for i, m in failures]))
            offset += seen
        results = shifted
    elif client is not None:
        results = _run_on_client(client, items, partition_size, out_dir, base, overwrite)
    else:
        import dask

        tasks = [dask.delayed(encode_partition, pure=False)(start, chunk, out_dir, base, overwrite)
                 for start, chunk in _chunks(items, partition_size)]
        results = list(dask.compute(*tasks, scheduler="threads"))

    written = sum(r[1] for r in results)
    failures = sorted(f for r in results for f in r[2])
    return EncodeResult(written, failures)


def _run_on_client(client: Any, items: Iterable[Any], partition_size: int, out_dir: str,
                   base: Dict[str, Any], overwrite: bool
                   ) -> List[Tuple[int, int, List[Tuple[int, str]]]]:
    """Submits partitions as the iterable yields them, with a bounded number
    in flight, so the input never has to fit in memory at once."""
    from distributed import as_completed

    try:
        slots = sum(client.nthreads().values())
    except Exception:
        slots = 1
    limit = max(4, 2 * slots)
    pending = as_completed()
    in_flight = 0
    results = []
    for start, chunk in _chunks(items, partition_size):
        pending.add(client.submit(encode_partition, start, chunk, out_dir, base, overwrite,
                                  pure=False))
        in_flight += 1
        while in_flight >= limit:
            results.append(next(pending).result())
            in_flight -= 1
    for future in pending:
        results.append(future.result())
    return results

