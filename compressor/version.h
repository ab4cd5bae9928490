// The program's version, as --version prints it. The build passes the
// project's version as TOSK_VERSION; this is the fallback.
#pragma once

#ifndef TOSK_VERSION
#define TOSK_VERSION "1.0.0"
#endif
