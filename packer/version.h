// kelvor's version, as --version prints it. The build passes the project's
// version as KELVOR_VERSION; a build that does not gets this one.
#pragma once

#ifndef KELVOR_VERSION
#define KELVOR_VERSION "1.0.0"
#endif
