// Shell-style patterns ("*", "?", "[...]") matched on bytes, one character
// each, whatever the locale: the one home of pattern matching, so that no
// caller depends on the C library's matcher and its locale handling.
#pragma once

#include <string>

// Whether pattern matches name, ignoring ASCII case. "\" escapes nothing
// (it separates components in stored names), "*" and "?" also match "/",
// and a pattern that matches a leading run of components matches what is
// below them ("DOCS" matches "DOCS/A.TXT").
bool GlobMatchesIgnoringCase(const std::string& pattern, const std::string& name);

// Whether pattern matches a host path as it is (case counts), as tar's
// exclusions do: "*" and "?" also match "/", "\" takes the next character
// as it is.
bool GlobMatchesPath(const std::string& pattern, const std::string& path);
