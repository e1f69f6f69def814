// SPDX-License-Identifier: MIT
// Positions in stdio streams of files past 2 GiB, on every system: `long`, which fseek and ftell
// take, has 32 bits on Windows.
#pragma once

#include <cstdint>
#include <cstdio>

#ifndef _WIN32
#include <sys/types.h>
#endif

namespace quvira::tools {

// 0 when the stream now stands `offset` bytes from the start of its file.
inline int SeekTo(std::FILE *file, uint64_t offset) {
#ifdef _WIN32
    return _fseeki64(file, static_cast<__int64>(offset), SEEK_SET);
#else
    return fseeko(file, static_cast<off_t>(offset), SEEK_SET);
#endif
}

// 0 when the stream now stands at the end of its file.
inline int SeekToEnd(std::FILE *file) {
#ifdef _WIN32
    return _fseeki64(file, 0, SEEK_END);
#else
    return fseeko(file, 0, SEEK_END);
#endif
}

// Where the stream stands, in bytes from the start of its file.
inline uint64_t Tell(std::FILE *file) {
#ifdef _WIN32
    return uint64_t(_ftelli64(file));
#else
    return uint64_t(ftello(file));
#endif
}

} // namespace quvira::tools
