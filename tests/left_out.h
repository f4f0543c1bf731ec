// Test support: why the release left an artefact out, as make release
// wrote it into the build directory's release-left-out (one line
// "<artefact>: <reason>" each). The tests of a missing artefact skip with
// it. Safe from any thread.
#ifndef THROVA_TESTS_LEFT_OUT_H
#define THROVA_TESTS_LEFT_OUT_H

#include <string>

// The reason the last release gave for leaving `artefact` (deb, rpm,
// tarball, zip, oci) out, or "" where it gave none.
std::string left_out_reason(const std::string& artefact);

#endif
