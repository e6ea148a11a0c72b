#!/usr/bin/env python3
"""The files that no build compiles alone, compiled on their own by clang, front end only.

Usage: scripts/check-compile.py BUILD_DIR [JOBS [FOLDER...]]

BUILD_DIR is a tree configured with the unity batches of the builds of make test (the
`clang-check` preset), whose compile_commands.json lists each unity batch and each file
outside them.
The files checked are those under the given folders of the source tree (by default tests/)
that the builds do not already compile alone: of a unity batch, every file after its first
(the first one is compiled with nothing before it); outside tests/, every file (no build of
`make test` compiles the benchmarks). A test file outside the batches, or first in its
batch, is compiled alone by the optimised build (GCC) and, after their precompiled GoogleTest
and GoogleMock as every file here, by the sanitized builds (clang, KORVEL_TEST_PCH), with
warnings as errors, so a check here would prove nothing more. Each file checked is compiled
alone with its own target's flags and -fsyntax-only, so that
  - a test file that compiles only inside its unity batch (an include it lacks, given by
    the file before it in the batch) fails here, and
  - clang's warnings, which its front end gives, are checked on those files (with -Werror
    when the tree was configured with KORVEL_WERROR=ON).
Nothing is generated or linked. The test files share a precompiled GoogleTest and GoogleMock
(one per set of flags), which they all include: parsing those headers was most of the
pass's time. A test file that lacks its own #include <gtest/gtest.h>, or a standard header
that those headers include, is therefore not caught here; every other missing include is.
Prints each failing file with clang's output; exit status 1 if any fails, or if a folder
given has no file in BUILD_DIR (a misspelt folder checks nothing); 2 if BUILD_DIR has no
unity batches (it could not tell which test files they hide).
"""
import concurrent.futures
import json
import re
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


def batch_files(entry):
    """The source files of a unity batch, in their order; empty for any other entry."""
    if not os.path.basename(entry["file"]).startswith("unity_"):
        return []
    path = os.path.join(entry["directory"], entry["file"])
    with open(path) as f:
        return re.findall(r'^#include "([^"]+)"', f.read(), re.MULTILINE)


def compiler_environment(build):
    """The environment of the compilers: the build's own heap settings for them
    (KORVEL_BUILD_MALLOC, cmake/Korvel.cmake, which its compile commands do not show), under
    which these checks took a third less CPU."""
    environment = dict(os.environ)
    try:
        with open(os.path.join(build, "CMakeCache.txt")) as f:
            for line in f:
                if line.startswith("KORVEL_BUILD_MALLOC:"):
                    value = line.rstrip("\n").split("=", 1)[1]
                    if value:
                        environment["GLIBC_TUNABLES"] = value
    except OSError:
        pass
    return environment


def run(args, directory, environment):
    done = subprocess.run(args, cwd=directory, stdout=subprocess.PIPE,
                          stderr=subprocess.STDOUT, text=True, env=environment)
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
    # (entry, source file, whether a build compiles it alone) for every file of the tree.
    files = []
    for entry in entries:
        batch = batch_files(entry)
        if batch:
            files += [(entry, path, i == 0) for i, path in enumerate(batch)]
        else:
            files.append((entry, entry["file"], None))
    tests_asked = any(f.startswith("tests" + os.sep) for f in folders)
    if tests_asked and not any(alone is not None for _, _, alone in files):
        print(f"{build} has no unity batches: configure it with the builds' "
              f"KORVEL_UNITY_BATCH (the clang-check preset)", file=sys.stderr)
        return 2

    # One precompiled header per set of test flags.
    pch_dir = os.path.join(build, "check-compile")
    os.makedirs(pch_dir, exist_ok=True)
    header = os.path.join(pch_dir, "gtest_gmock.h")
    with open(header, "w") as f:
        f.write(PRECOMPILED)
    jobs_list = []
    pch_of = {}
    known = []
    built_alone = 0
    for entry, source, first in files:
        path = os.path.relpath(source, SOURCE_DIR)
        if not any(path.startswith(folder) for folder in folders):
            continue
        known.append(path)
        is_test = path.startswith("tests" + os.sep)
        if first or (first is None and is_test):
            built_alone += 1
            continue
        flags = own_flags(entry)
        if is_test and "-DGTEST_HAS_PTHREAD=1" in flags:
            key = tuple(flags)
            if key not in pch_of:
                pch_of[key] = os.path.join(pch_dir, f"gtest_gmock.{len(pch_of)}.pch")
            flags = flags + ["-include-pch", pch_of[key]]
        jobs_list.append((entry["directory"], flags + ["-fsyntax-only", source], source))

    empty = [f for f in folders if not any(path.startswith(f) for path in known)]
    if empty:
        print(f"check-compile: no file of {', '.join(empty)} in {build}", file=sys.stderr)
        return 1

    failed = []
    environment = compiler_environment(build)
    with concurrent.futures.ThreadPoolExecutor(jobs) as pool:
        builds = {pool.submit(run, list(key) + ["-x", "c++-header", header, "-o", pch], build,
                              environment): pch for key, pch in pch_of.items()}
        for future in concurrent.futures.as_completed(builds):
            code, output = future.result()
            if code != 0:
                print(f"check-compile: the precompiled header {builds[future]} failed:\n"
                      f"{output}")
                return 1
        checks = {pool.submit(run, args, directory, environment): path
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
          f"with clang, {len(failed)} failed ({built_alone} test files left to the builds: "
          f"the optimised one compiles them alone)")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
