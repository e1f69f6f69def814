// SPDX-License-Identifier: MIT
// What the fuzz targets share: a reader over the fuzzed bytes, the repacked frame layout, and the
// writing of each target's seed corpus.
#pragma once

#include "decode/stored_format.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <unistd.h>

namespace quvira::fuzz {

// Takes numbers and byte runs off the front of the fuzzed input. Past the end every number is 0
// and every run is empty, so a target never reads outside what it was given.
class ByteReader {
public:
    ByteReader(const uint8_t *data, size_t size) : data(data), size(size) {}

    bool Empty() const { return position >= size; }
    size_t Left() const { return size - position; }
    uint8_t U8() { return position < size ? data[position++] : 0; }
    uint32_t U16() { return U8() | static_cast<uint32_t>(U8()) << 8; }
    uint32_t U24() { return U16() | static_cast<uint32_t>(U8()) << 16; }
    // Up to `count` bytes (fewer at the end of the input).
    std::vector<uint8_t> Take(size_t count) {
        count = count < Left() ? count : Left();
        std::vector<uint8_t> out(data + position, data + position + count);
        position += count;
        return out;
    }
    std::vector<uint8_t> Rest() { return Take(Left()); }

private:
    const uint8_t *data;
    size_t size;
    size_t position = 0;
};

// Writers of the inputs the seeds are made of, in the layouts the targets read.
inline void PutU8(std::vector<uint8_t> &out, uint32_t v) { out.push_back(static_cast<uint8_t>(v)); }
inline void PutU16(std::vector<uint8_t> &out, uint32_t v) {
    PutU8(out, v);
    PutU8(out, v >> 8);
}
inline void PutU24(std::vector<uint8_t> &out, uint32_t v) {
    PutU16(out, v);
    PutU8(out, v >> 16);
}
inline void PutBytes(std::vector<uint8_t> &out, const std::vector<uint8_t> &bytes) {
    out.insert(out.end(), bytes.begin(), bytes.end());
}
inline void PutText(std::vector<uint8_t> &out, const std::string &text) {
    out.insert(out.end(), text.begin(), text.end());
}

// The repacked frame the pipeline reads, made from a picture as the camera stores it by the
// library's own repacking (decode/stored_format.h); empty for one shorter than its tail.
inline std::vector<uint8_t> RepackStored(const std::vector<uint8_t> &stored) {
    if (stored.size() < kStoredTailSize)
        return {};
    std::vector<uint8_t> frame(stored.size() + kRepackedExtra);
    uint8_t info[kInfoSize];
    BuildRepackedFrame(frame.data(), stored.data(), static_cast<uint32_t>(stored.size()), info);
    return frame;
}

// When the environment variable QUVIRA_FUZZ_SEEDS names a folder, writes `make()`'s inputs into
// it as seed-1, seed-2, ... and ends the program; otherwise does nothing. The build runs every
// target this way once, so the seed corpus is always made by the code of this tree.
template <typename Make> void WriteSeedsIfAsked(Make make) {
    const char *folder = std::getenv("QUVIRA_FUZZ_SEEDS");
    if (!folder || !*folder)
        return;
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    int written = 0;
    for (const std::vector<uint8_t> &seed : make()) {
        auto path = std::filesystem::path(folder) / ("seed-" + std::to_string(++written));
        std::ofstream file(path, std::ios::binary);
        file.write(reinterpret_cast<const char *>(seed.data()),
                   static_cast<std::streamsize>(seed.size()));
        if (!file) {
            std::fprintf(stderr, "cannot write the seed %s\n", path.c_str());
            std::exit(1);
        }
    }
    std::printf("%d seeds in %s\n", written, folder);
    std::exit(0);
}

// The file each input is written to, for the readers that take a path: one of this process's own
// in the temporary folder (NAME-PID, then `suffix`), removed when the process ends.
class InputFile {
public:
    InputFile(const char *name, const char *suffix)
        : path((std::filesystem::temp_directory_path() /
                (name + ("-" + std::to_string(getpid())) + suffix))
                   .string()) {}
    ~InputFile() { std::remove(path.c_str()); }
    InputFile(const InputFile &) = delete;
    InputFile &operator=(const InputFile &) = delete;

    // Writes an input into the file, replacing what it held.
    void Write(const uint8_t *data, size_t size) const {
        std::ofstream file(path, std::ios::binary | std::ios::trunc);
        file.write(reinterpret_cast<const char *>(data), static_cast<std::streamsize>(size));
    }

    const std::string path;
};

// Ends the run as a finding: libFuzzer reports the abort with the input that caused it.
[[noreturn]] inline void Finding(const char *what) {
    std::fprintf(stderr, "finding: %s\n", what);
    std::abort();
}

} // namespace quvira::fuzz
