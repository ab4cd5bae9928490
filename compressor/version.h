// tosk's version, as --version prints it. The project's CMakeLists.txt sets
// it, its one home; a build without it is refused rather than given a second
// number that could drift.
#pragma once

#ifndef TOSK_VERSION
#error "TOSK_VERSION is set by the build (project version in CMakeLists.txt)"
#endif
