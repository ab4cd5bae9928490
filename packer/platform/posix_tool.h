// The POSIX entry that runs a Debian tool, for the platform table only.
#pragma once

#include "tool.h"

ToolResult PosixRunTool(const ToolCall& call);
