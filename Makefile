# Entry points for people and CI. Every target bootstraps the Debian
# packages it needs first (a no-op on a ready machine).

JOBS ?= $(shell nproc)
GENERATOR := -G Ninja
DEV_DIR := build/debug
ASAN_DIR := build/asan
# Clang's, in a directory of its own: CMake drops a cache, options and all,
# when the compiler of an existing one changes.
TSAN_DIR := build/clang-tsan
FUZZ_DIR := build/fuzz
RELEASE_DIR := build/release
FUZZ_SECONDS ?= 30
FUZZERS := config_fuzz manifest_fuzz vast_fuzz proxy_fuzz scte35_fuzz asset_list_fuzz
SOURCES = $(shell find include src gst tests testkit tools fuzz bench examples -name '*.cpp' -o -name '*.hpp' 2>/dev/null)

.PHONY: all bootstrap build demo test compat sim sanitize thread-safety tsan lint format fuzz fuzz-smoke \
  bench bench-proxy bench-playlist bench-playback clean

all: build

bootstrap:
	@scripts/bootstrap

build: bootstrap
	cmake -S . -B $(DEV_DIR) $(GENERATOR) -DCMAKE_BUILD_TYPE=Debug -DWARNINGS_AS_ERRORS=ON >/dev/null
	cmake --build $(DEV_DIR) -j $(JOBS)

# The main job on its embedded default: a short on-demand session played for
# real (GStreamer), a snapshot of the screen at each moment that shows
# something.
DEMO_SNAPSHOTS ?= $(DEV_DIR)/demo-snapshots
demo: build
	$(DEV_DIR)/tools/telvora/telvora play --snapshots $(DEMO_SNAPSHOTS)

test: build
	ctest --test-dir $(DEV_DIR) --output-on-failure -j $(JOBS)

# The compatibility suite with every player: ffmpeg and GStreamer (as in
# make test) and mpv and VLC (installed here, outside CI), each row played
# straight from the origin and through the proxy; the results as a table in
# $(COMPAT_TABLE) and on screen. Sharded over JOBS processes.
COMPAT_TABLE ?= $(DEV_DIR)/compat-table.tsv
compat: build
	@scripts/bootstrap compat
	@rm -f $(COMPAT_TABLE)
	@pids=""; for shard in $$(seq 0 $$(($(JOBS) - 1))); do \
	  TELVORA_COMPAT_PLAYERS=all TELVORA_COMPAT_TABLE=$(abspath $(COMPAT_TABLE)) \
	    GTEST_TOTAL_SHARDS=$(JOBS) GTEST_SHARD_INDEX=$$shard \
	    $(DEV_DIR)/tests/compat_tests >$(DEV_DIR)/compat-$$shard.log 2>&1 & pids="$$pids $$!"; \
	done; status=0; for pid in $$pids; do wait $$pid || status=1; done; \
	tests/compat/table.sh $(COMPAT_TABLE); \
	echo "compat: logs in $(DEV_DIR)/compat-*.log"; exit $$status

# Whole sessions in memory on a manual clock, drawn from SIM_SEEDS seeds
# and checked step by step; a failing seed is printed with its trace.
SIM_SEEDS ?= 2000
sim: build
	$(DEV_DIR)/tests/telvora_sim_run --seeds $(SIM_SEEDS) --jobs $(JOBS)

sanitize: bootstrap
	cmake -S . -B $(ASAN_DIR) $(GENERATOR) -DCMAKE_BUILD_TYPE=Debug -DWARNINGS_AS_ERRORS=ON \
	  -DTELVORA_SANITIZE=address,undefined >/dev/null
	cmake --build $(ASAN_DIR) -j $(JOBS)
	ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1 \
	  LSAN_OPTIONS=suppressions=$(CURDIR)/tests/lsan.supp:print_suppressions=0 \
	  ctest --test-dir $(ASAN_DIR) --output-on-failure -j $(JOBS)

# Clang's thread-safety analysis, an error here: a field read or written
# without the mutex that guards it (TELVORA_GUARDED_BY) does not compile.
# It is the ThreadSanitizer build below, made with clang: the library,
# telvora-gst, the tests and the tools in one build that `make tsan` then
# runs, so CI compiles them once for both checks.
thread-safety: bootstrap
	cmake -S . -B $(TSAN_DIR) $(GENERATOR) -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=Debug \
	  -DWARNINGS_AS_ERRORS=ON -DTELVORA_SANITIZE=thread >/dev/null
	cmake --build $(TSAN_DIR) -j $(JOBS)

# telvora-gst's suite runs too. ignore_noninstrumented_modules: the memory
# GStreamer, GLib and the other uninstrumented libraries touch through
# intercepted functions (memcpy, strlen, free...) is not checked, since
# their own locks are mostly GLib's futexes, which ThreadSanitizer cannot
# see; the locks and threads they do take through pthreads still count, and
# everything our own code touches is checked.
tsan: thread-safety
	TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1:ignore_noninstrumented_modules=1:suppressions=$(CURDIR)/tests/tsan.supp \
	  ctest --test-dir $(TSAN_DIR) --output-on-failure -j $(JOBS)

lint: bootstrap
	@clang-format --dry-run --Werror $(SOURCES) && echo "lint: $(words $(SOURCES)) files formatted"

format: bootstrap
	clang-format -i $(SOURCES)

fuzz: bootstrap
	CC=clang CXX=clang++ cmake -S . -B $(FUZZ_DIR) $(GENERATOR) -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	  -DTELVORA_BUILD_FUZZERS=ON -DTELVORA_BUILD_TESTS=OFF -DTELVORA_BUILD_TOOLS=OFF \
	  -DTELVORA_INSTALL=OFF -DBUILD_SHARED_LIBS=OFF -DTELVORA_BUILD_GST=OFF >/dev/null
	cmake --build $(FUZZ_DIR) -j $(JOBS)

# Each fuzzer for FUZZ_SECONDS, from its seed corpus (copied, so the seeds in
# the tree stay as they are).
fuzz-smoke: fuzz
	@for f in $(FUZZERS); do \
	  name=$${f%_fuzz}; corpus=$(FUZZ_DIR)/corpus/$$name; \
	  mkdir -p $$corpus && cp fuzz/corpus/$$name/* $$corpus/ 2>/dev/null; \
	  echo "fuzz-smoke: $$f for $(FUZZ_SECONDS) s"; \
	  $(FUZZ_DIR)/fuzz/$$f -max_total_time=$(FUZZ_SECONDS) -max_len=65536 -print_final_stats=1 \
	    $$corpus 2>$(FUZZ_DIR)/$$f.log || { tail -50 $(FUZZ_DIR)/$$f.log; exit 1; }; \
	  grep -E '^stat::number_of_executed_units' $(FUZZ_DIR)/$$f.log; \
	done

bench: bootstrap
	cmake -S . -B $(RELEASE_DIR) $(GENERATOR) -DCMAKE_BUILD_TYPE=Release -DTELVORA_BUILD_BENCH=ON \
	  -DTELVORA_BUILD_TESTS=OFF -DTELVORA_INSTALL=OFF >/dev/null
	cmake --build $(RELEASE_DIR) -j $(JOBS)
	@for b in $(RELEASE_DIR)/bench/*_bench; do echo "== $$b"; $$b; done

# The stream proxy under wrk, beside nginx (installs nginx and wrk when missing).
bench-proxy: bootstrap
	cmake -S . -B $(RELEASE_DIR) $(GENERATOR) -DCMAKE_BUILD_TYPE=Release -DTELVORA_BUILD_BENCH=ON \
	  -DTELVORA_BUILD_TESTS=OFF -DTELVORA_INSTALL=OFF >/dev/null
	cmake --build $(RELEASE_DIR) -j $(JOBS)
	bench/proxy.sh $(RELEASE_DIR)

# The playlist analysis beside m3u8-parser (from the npm registry), same playlist, same run.
bench-playlist: bootstrap
	cmake -S . -B $(RELEASE_DIR) $(GENERATOR) -DCMAKE_BUILD_TYPE=Release -DTELVORA_BUILD_BENCH=ON \
	  -DTELVORA_BUILD_TESTS=OFF -DTELVORA_INSTALL=OFF >/dev/null
	cmake --build $(RELEASE_DIR) --target manifest_bench -j $(JOBS)
	bench/playlist_peer.sh $(RELEASE_DIR)

# Real playback: a bare playbin3 beside whole sessions (ads off, one break,
# an interstitial from an HLS asset) on the same stream, in the same run,
# each in a process of its own.
bench-playback: bootstrap
	cmake -S . -B $(RELEASE_DIR) $(GENERATOR) -DCMAKE_BUILD_TYPE=Release -DTELVORA_BUILD_BENCH=ON \
	  -DTELVORA_BUILD_TESTS=OFF -DTELVORA_INSTALL=OFF >/dev/null
	cmake --build $(RELEASE_DIR) --target playback_compare -j $(JOBS)
	$(RELEASE_DIR)/bench/playback_compare

clean:
	rm -rf build
