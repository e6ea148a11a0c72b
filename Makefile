# The two commands of the README:
#   make run    installs what is missing, builds, and runs the program
#   make test   installs what is missing, builds both configurations and runs every test
# Also: make bench (benchmarks), make build, make format.

JOBS := $(shell nproc 2>/dev/null || echo 2)

.PHONY: run test bench build deps format clean

deps:
	@scripts/setup-deps.sh

build: deps
	@cmake --preset release >/dev/null
	@cmake --build --preset release -j $(JOBS)

run: build
	@cd build/release && ./korvel3d

test: deps
	@scripts/run-tests.sh

bench: deps
	@scripts/setup-deps.sh libimagequant-dev libmeshoptimizer-dev libegl-dev libgl-dev libcgal-dev librecast-dev libembree-dev
	@cmake --preset release >/dev/null
	@cmake --build --preset release -j $(JOBS)
	@scripts/run-bench.sh

format:
	@git ls-files '*.cpp' '*.h' | xargs -r clang-format -i

clean:
	rm -rf build
