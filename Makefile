# The two quick-start commands, and the building blocks behind them.
# Root and a user who run in one clone each build in folders of their own
# (root's files in a user's folder, and a folder Wine takes for another
# user's, would break the other's next run): whoever does not own the clone
# builds in folders named with their user name, such as build-root.
ifeq ($(shell stat -c %u .),$(shell id -u))
  SUFFIX :=
else
  SUFFIX := -$(shell id -un)
endif
BUILD ?= build$(SUFFIX)
JOBS ?= $(shell nproc 2>/dev/null || echo 2)

.PHONY: all deps build demo check check-asan check-tsan fuzz bench package image release windows clean

all: build

deps:
	bash tools/install-deps

# The tests are asked for, so that a missing GoogleTest is an error here
# instead of a build without them (also in a folder configured without).
build: deps
	grep -qs '^THROVA_TESTS:BOOL=ON' $(BUILD)/CMakeCache.txt || cmake -S . -B $(BUILD) -DTHROVA_TESTS=ON
	cmake --build $(BUILD) -j $(JOBS)

# The light path: only the native program, in build-demo/, and what it
# needs installed (tools/demo).
demo:
	bash tools/demo build-demo$(SUFFIX)

# The run ends with its verdict: the tests skipped here by reason, the
# tests that failed by name, and the count line last.
check: build
	cd $(BUILD) && python3 $(CURDIR)/tools/skipped-tests . -- --output-on-failure -j $(JOBS)

# The whole suite under AddressSanitizer with UndefinedBehaviorSanitizer,
# and under ThreadSanitizer.
check-asan: deps
	bash tools/check-sanitized address build-asan$(SUFFIX)

check-tsan: deps
	bash tools/check-sanitized thread build-tsan$(SUFFIX)

# THROVA against iperf3, iperf2 and nuttcp; many minutes, on a quiet machine.
bench: deps
	python3 bench/compare

fuzz:
	FUZZ_BUILD=build-fuzz$(SUFFIX) bash tools/fuzz

# The Debian package, at $(BUILD)/package/throva_<version>_amd64.deb: the
# portable program's (needs glibc 2.34 only), so its build comes first.
package: build
	cmake --build $(BUILD) --target throva_portable
	cd $(BUILD) && cpack -B package

# The container image, localhost/throva:<version>, into podman's (or
# buildah's) image store: a static program, built from scratch.
image: build
	cmake --build $(BUILD) --target image

# Everything a release page offers, into $(BUILD)/release/: the Debian
# package, the RPM, the portable Linux tarball, the Windows zip, the
# container image's OCI archive, SHA256SUMS.
release: build
	cmake --build $(BUILD) --target release

# The Windows build, cross-compiled with MinGW-w64: build-windows/throva.exe.
windows: deps
	cmake -S . -B build-windows -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake -DCMAKE_BUILD_TYPE=Release
	cmake --build build-windows -j $(JOBS)

clean:
	rm -rf $(BUILD) build-demo$(SUFFIX) build-asan$(SUFFIX) build-tsan$(SUFFIX) build-fuzz$(SUFFIX) build-windows
