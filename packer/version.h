// kelvor's version, as the banner and --version print it. The project's
// CMakeLists.txt sets it, its one home; a build without it is refused rather
// than given a second number that could drift.
#pragma once

#ifndef KELVOR_VERSION
#error "KELVOR_VERSION is set by the build (project version in CMakeLists.txt)"
#endif
