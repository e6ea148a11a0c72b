#!/usr/bin/env python3
"""Source files (the test files, by default) compiled on their own by clang, front end only.

Usage: scripts/check-compile.py BUILD_DIR [JOBS [FOLDER...]]

BUILD_DIR is a configured tree without unity batches (the `clang-check` preset), whose
compile_commands.json lists every file of the tree. The files checked are those under the
given folders of the source tree (by default tests/, whose files are the only ones the
builds join in unity batches). Each is compiled alone with its own command and
-fsyntax-only, so that
  - a test file that compiles only inside its unity batch (an include it lacks, given by
    the file before it in the batch) fails here, and
  - clang's warnings, which its front end gives, are checked on those files (with -Werror
    when the tree was configured with KORVEL_WERROR=ON).
Nothing is generated or linked. The test files share a precompiled GoogleTest and GoogleMock
(one per set of flags), which they all include: parsing those headers was most of the
pass's time. A test file that lacks its own #include <gtest/gtest.h> is therefore not caught
here; every other missing include is.
Prints each failing file with clang's output; exit status 1 if any fails, or if a folder
given has no file in BUILD_DIR (a misspelt folder checks nothing).
"""
import concurrent.futures
import json
import os
import shlex
import subprocess
import sys

PRECOMPILED = "#include <gtest/gtest.h>\n#include <gmock/gmock.h>\n"
SOURCE_DIR = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


def own_flags(entry):
    """The entry's compiler and flags without its output and input."""
    args = entry["arguments"] if "arguments" in entry else shlex.split(entry["command"])
    flags = []
    skip = False
    for arg in args:
        if skip:
            skip = False
        elif arg in ("-o", "-MF", "-MT", "-MQ"):
            skip = True
        elif arg in ("-c", "-MD", "-MMD") or arg == entry["file"]:
            continue
        else:
            flags.append(arg)
    return flags


def run(args, directory):
    done = subprocess.run(args, cwd=directory, stdout=subprocess.PIPE,
                          stderr=subprocess.STDOUT, text=True)
    return done.returncode, done.stdout


def main():
    if len(sys.argv) < 2:
        print(__doc__.strip().splitlines()[2], file=sys.stderr)
        return 2
    build = os.path.abspath(sys.argv[1])
    jobs = int(sys.argv[2]) if len(sys.argv) > 2 else os.cpu_count() or 2
    folders = [f.strip("/") + os.sep for f in sys.argv[3:]] or ["tests" + os.sep]
    with open(os.path.join(build, "compile_commands.json")) as f:
        entries = json.load(f)
    if any("unity_" in os.path.basename(e["file"]) for e in entries):
        print(f"{build} is configured with unity batches (KORVEL_UNITY_BATCH=0 is needed)",
              file=sys.stderr)
        return 2

    # One precompiled header per set of test flags.
    pch_dir = os.path.join(build, "check-compile")
    os.makedirs(pch_dir, exist_ok=True)
    header = os.path.join(pch_dir, "gtest_gmock.h")
    with open(header, "w") as f:
        f.write(PRECOMPILED)
    jobs_list = []
    pch_of = {}
    for entry in entries:
        path = os.path.relpath(entry["file"], SOURCE_DIR)
        if not any(path.startswith(folder) for folder in folders):
            continue
        flags = own_flags(entry)
        is_test = (path.startswith("tests" + os.sep)
                   and "-DGTEST_HAS_PTHREAD=1" in flags)
        if is_test:
            key = tuple(flags)
            if key not in pch_of:
                pch_of[key] = os.path.join(pch_dir, f"gtest_gmock.{len(pch_of)}.pch")
            flags = flags + ["-include-pch", pch_of[key]]
        jobs_list.append((entry["directory"], flags + ["-fsyntax-only", entry["file"]],
                          entry["file"]))

    checked = [os.path.relpath(path, SOURCE_DIR) for _, _, path in jobs_list]
    empty = [f for f in folders if not any(path.startswith(f) for path in checked)]
    if empty:
        print(f"check-compile: no file of {', '.join(empty)} in {build}", file=sys.stderr)
        return 1

    failed = []
    with concurrent.futures.ThreadPoolExecutor(jobs) as pool:
        builds = {pool.submit(run, list(key) + ["-x", "c++-header", header, "-o", pch], build):
                  pch for key, pch in pch_of.items()}
        for future in concurrent.futures.as_completed(builds):
            code, output = future.result()
            if code != 0:
                print(f"check-compile: the precompiled header {builds[future]} failed:\n"
                      f"{output}")
                return 1
        checks = {pool.submit(run, args, directory): path
                  for directory, args, path in jobs_list}
        for future in concurrent.futures.as_completed(checks):
            code, output = future.result()
            path = os.path.relpath(checks[future], SOURCE_DIR)
            if code != 0:
                failed.append(path)
                print(f"--- {path}\n{output}", flush=True)
            elif output:
                print(f"--- {path} (warnings)\n{output}", flush=True)
    print(f"check-compile: {len(jobs_list)} files of {', '.join(folders)} compiled alone "
          f"with clang, "
          f"{len(failed)} failed")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
