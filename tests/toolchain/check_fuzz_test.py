#!/usr/bin/env python3
# tests/toolchain/check_fuzz_test.py: mallowbox-cc --check on every cut and on byte
# flips throughout real modules, in one process: each answer is success, the
# contract's lines, or one line naming the problem (status 1), never a traceback.
# Once with the engine and once with the command's own reader alone.
#   check_fuzz_test.py MALLOWBOX_CC LIBWASMTIME MODULE...
import contextlib
import importlib.machinery
import importlib.util
import io
import os
import sys
import tempfile
import traceback

FLIPS = (0x01, 0x80, 0xFF)  # a low bit, a LEB128 continuation bit, every bit


def load_command(path):
    loader = importlib.machinery.SourceFileLoader("mallowbox_cc", path)
    command = importlib.util.module_from_spec(importlib.util.spec_from_loader("mallowbox_cc", loader))
    loader.exec_module(command)
    return command


def cases(module):
    """(name, bytes): every prefix, and each byte flipped by each mask."""
    for n in range(len(module)):
        yield "the first %d bytes" % n, module[:n]
    for at in range(len(module)):
        for mask in FLIPS:
            corrupt = bytearray(module)
            corrupt[at] ^= mask
            yield "byte 0x%x ^ 0x%02x" % (at, mask), bytes(corrupt)


def check(command, path, data):
    """The status and the lines of --check on `data`, or None and the traceback."""
    # A new file each time: ext4 flushes a file that is truncated and written again.
    with contextlib.suppress(FileNotFoundError):
        os.unlink(path)
    with open(path, "wb") as f:
        f.write(data)
    err = io.StringIO()
    try:
        with contextlib.redirect_stderr(err), contextlib.redirect_stdout(err):
            status = command.main(["--check", path])
    except BaseException:
        return None, traceback.format_exc()
    return status, err.getvalue().splitlines()


def wrong_answer(status, lines, with_engine):
    """Why an answer is not one of the allowed ones, or None."""
    said = [l for l in lines if ": note: " not in l]
    if any(not l.startswith("mallowbox-cc: ") for l in lines):
        return "a line not in the command's form"
    if status == 0:
        return "status 0 with an error" if said else None
    if status != 1 or not said:
        return "status %s with %d lines" % (status, len(said))
    contract = said[-1].endswith(" breaks the contract with the sandbox")
    if not contract and len(said) != 1:
        return "%d lines for one problem" % len(said)
    if with_engine and any(": not a valid module: " in l or "not a WebAssembly module" in l for l in said):
        return "the reader refused a module the engine took"
    if with_engine and any("the engine's own check was skipped" in l for l in lines):
        return "the engine was not used"
    return None


def run_pass(command, path, modules, with_engine, refused_by_engine):
    failures, refused = [], 0
    for name, module in modules:
        for case, data in cases(module):
            status, lines = check(command, path, data)
            why = ("a traceback:\n" + lines) if status is None else wrong_answer(status, lines, with_engine)
            if not why and not with_engine and case.startswith("the first") and (name, case) in refused_by_engine \
                    and status == 0:
                why = "a cut module the engine refuses passed"
            if status == 1:
                refused += 1
                if with_engine:
                    refused_by_engine.add((name, case))
            if why:
                failures.append("%s, %s: %s\n    %s" % (name, case, why, "\n    ".join(lines if status is not None else [])))
    return failures, refused


def main(cc, library, module_paths):
    command = load_command(cc)
    modules = []
    for p in module_paths:
        with open(p, "rb") as f:
            modules.append((os.path.basename(p), f.read()))
    work = tempfile.mkdtemp(prefix="check-fuzz-")
    path = os.path.join(work, "module.wasm")
    failures, refused_by_engine = [], set()
    try:
        for with_engine in (True, False):
            os.environ["MALLOWBOX_WASMTIME"] = library if with_engine else os.path.join(work, "no-libwasmtime.so")
            for name, module in modules:
                status, lines = check(command, path, module)
                if status != 0:
                    failures.append("%s as it is: status %s: %s" % (name, status, lines))
            found, refused = run_pass(command, path, modules, with_engine, refused_by_engine)
            failures += found
            print("%s: %d cases refused, %d wrong answers" % ("with the engine" if with_engine else "the reader alone",
                                                                refused, len(found)))
    finally:
        with contextlib.suppress(FileNotFoundError):
            os.unlink(path)
        os.rmdir(work)
    for f in failures[:20]:
        print(f)
    total = sum(len(m) * (1 + len(FLIPS)) for _, m in modules) * 2
    print("%d passed, %d failed" % (total - len(failures), len(failures)))
    return 1 if failures else 0


if __name__ == "__main__":
    if len(sys.argv) < 4:
        sys.exit("usage: check_fuzz_test.py MALLOWBOX_CC LIBWASMTIME MODULE...")
    sys.exit(main(sys.argv[1], sys.argv[2], sys.argv[3:]))
