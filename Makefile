# The two commands of the README.
#   make run   set up, build the release preset and start the viewer on the simulated camera
#   make test  set up, build the ci preset (sanitizers) and run every test
.PHONY: run test setup build-release build-ci bench fuzz clean

JOBS ?= $(shell nproc)

setup:
	bash scripts/setup

build-release: setup
	cmake --preset release
	cmake --build --preset release -j $(JOBS)

build-ci: setup
	cmake --preset ci
	cmake --build --preset ci -j $(JOBS)

test: build-ci
	ctest --preset ci -j $(JOBS) --output-on-failure

run: build-release
	@if [ -x build/release/bin/quenfor-viewer ]; then \
	  build/release/bin/quenfor-viewer; \
	else \
	  echo "The viewer is not built yet: see the README for what the suite does today."; exit 1; \
	fi

# Runs every fuzz harness for FUZZ_SECONDS (default 180) each; see scripts/fuzz.
fuzz:
	JOBS=$(JOBS) bash scripts/fuzz

bench: build-release
	@for b in build/release/bin/bench_*; do [ -x "$$b" ] && "$$b"; done

clean:
	rm -rf build
