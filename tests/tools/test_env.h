// SPDX-License-Identifier: MIT
// The environment and process id for tests, the same on Linux and Windows: setting and removing
// a variable for this process (and the library it loads, which reads it with getenv), and a
// number that keeps temporary names of tests running at the same time apart.
#pragma once

#include <cstdlib>
#include <string>

#ifdef _WIN32
#include <process.h>
#else
#include <unistd.h>
#endif

namespace quvira::testing {

// Sets `name` to `value` for this process.
inline void SetEnv(const std::string &name, const std::string &value) {
#ifdef _WIN32
    // An empty value would remove the variable on Windows; no test needs an empty one.
    _putenv_s(name.c_str(), value.c_str());
#else
    setenv(name.c_str(), value.c_str(), 1);
#endif
}

// Removes `name` from this process's environment.
inline void UnsetEnv(const std::string &name) {
#ifdef _WIN32
    _putenv_s(name.c_str(), "");
#else
    unsetenv(name.c_str());
#endif
}

inline long ProcessId() {
#ifdef _WIN32
    return _getpid();
#else
    return long(getpid());
#endif
}

} // namespace quvira::testing
