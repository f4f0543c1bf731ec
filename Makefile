# The two quick-start commands, and the building blocks behind them.
BUILD ?= build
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
	bash tools/demo

check: build
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

# The whole suite under AddressSanitizer with UndefinedBehaviorSanitizer,
# and under ThreadSanitizer.
check-asan: deps
	bash tools/check-sanitized address build-asan

check-tsan: deps
	bash tools/check-sanitized thread build-tsan

# THROVA against iperf3, iperf2 and nuttcp; many minutes, on a quiet machine.
bench: deps
	python3 bench/compare

fuzz:
	bash tools/fuzz

# The Debian package, at $(BUILD)/package/throva_<version>_amd64.deb.
package: build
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
	rm -rf $(BUILD) build-demo build-asan build-tsan build-fuzz build-windows
