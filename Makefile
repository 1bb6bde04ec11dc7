# The two commands of the README.
#   make run   set up, build the programs (release preset) and start the viewer on the simulated camera
#   make test  set up, build the ci preset (ASan + UBSan) and run every test, then the tests of the
#              components with threads under ThreadSanitizer when TSAN=1 (the tsan preset)
.PHONY: run test setup build-release build-ci build-tsan bench fuzz clean

JOBS ?= $(shell nproc)
# Many tests wait on a camera's frames or a peer program: twice as many tests as
# cores keeps the cores busy (a third less wall time on two cores).
TEST_JOBS ?= $(shell echo $$(( 2 * $(JOBS) )))
TSAN ?= 0

setup:
	bash scripts/setup

build-release: setup
	cmake --preset release
	cmake --build --preset release -j $(JOBS)

build-ci: setup
	cmake --preset ci
	cmake --build --preset ci -j $(JOBS)

build-tsan: setup
	cmake --preset tsan
	cmake --build --preset tsan -j $(JOBS)

test: build-ci
	ctest --preset ci -j $(TEST_JOBS) --output-on-failure
ifneq ($(TSAN),0)
	$(MAKE) --no-print-directory build-tsan JOBS=$(JOBS)
	ctest --preset tsan -j $(JOBS) --output-on-failure
endif

run: build-release
	@scripts/install-twain-source build/release/bin/QuenforTwainDS.ds
	@if [ -x build/release/bin/quenfor-viewer ]; then \
	  build/release/bin/quenfor-viewer; \
	else \
	  echo "The viewer is not built yet: see the README for what the suite does today."; exit 1; \
	fi

# Runs every fuzz harness for FUZZ_SECONDS (default 180) each; see scripts/fuzz.
fuzz:
	JOBS=$(JOBS) bash scripts/fuzz

bench: setup
	cmake --preset release
	cmake --build --preset bench -j $(JOBS)
	@for b in build/release/bin/bench_*; do [ -x "$$b" ] && "$$b"; done

clean:
	rm -rf build
