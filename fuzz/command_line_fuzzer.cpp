// SPDX-License-Identifier: MIT
// Fuzz target: the quvira command's argument parsing. The arguments are the input's bytes split
// at each zero byte and go through the command's own whole-line parser; the values it accepts for
// --size, --count, --fps, --only and --name then go through the parsers the commands use.
#include "fuzz/fuzz_support.h"
#include "tools/command_line.h"

namespace {

using namespace quvira;
using namespace quvira::fuzz;

// Pictures a camera is taken to hold when --only is checked: lists naming more are refused
// before anything is expanded.
constexpr uint32_t kPictureCount = 300;

std::vector<uint8_t> Join(const std::vector<std::string> &args) {
    std::vector<uint8_t> out;
    for (size_t i = 0; i < args.size(); ++i) {
        if (i > 0)
            out.push_back(0);
        PutText(out, args[i]);
    }
    return out;
}

std::vector<std::vector<uint8_t>> Seeds() {
    return {
        Join({"pull", "--out", "pictures", "--format=png", "--only", "1,3-5,299-300", "--name",
              "still-%3n", "--fps", "15"}),
        Join({"live", "--size", "320x240", "--count", "12", "--device=sim:folder", "--", "x"}),
        Join({"develop", "--registry", "a.reg", "--size=640x480", "--interpolation", "bilinear",
              "still.k05"}),
        Join({"erase", "--yes", "--yes"}),
        Join({"store", "--to", "folder", "--raw", "--clip", "a.png", "b.bmp"}),
        Join({"info", "--json", "-h"}),
        Join({"--version"}),
    };
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    WriteSeedsIfAsked(Seeds);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    std::vector<std::string> args(1);
    for (size_t i = 0; i < size; ++i) {
        if (data[i] == 0)
            args.emplace_back();
        else
            args.back() += static_cast<char>(data[i]);
    }
    tools::ParsedArguments parsed;
    std::string error;
    if (!tools::ParseArguments(args, &parsed, &error)) {
        if (error.empty() || error.find('\n') != std::string::npos)
            Finding("a refused command line gave no one-line error");
        return 0;
    }
    const tools::CommandLine &line = parsed.line;
    if (line.Has("--size")) {
        uint32_t width = 0, height = 0;
        if (tools::ParseSize(line.Value("--size"), &width, &height, &error))
            (void)tools::IsCameraSize(width, height);
    }
    for (const char *name : {"--count", "--fps"}) {
        uint32_t value = 0;
        if (line.Has(name) && tools::ParseNumber(line.Value(name), 1, 1000, &value, &error) &&
            (value < 1 || value > 1000))
            Finding("a number outside its range was accepted");
    }
    if (line.Has("--only")) {
        std::vector<tools::PictureRange> ranges;
        std::vector<uint32_t> numbers;
        if (tools::ParsePictureList(line.Value("--only"), &ranges, &error) &&
            tools::ExpandPictureList(ranges, kPictureCount, &numbers, &error))
            for (size_t i = 0; i < numbers.size(); ++i)
                if (numbers[i] < 1 || numbers[i] > kPictureCount ||
                    (i > 0 && numbers[i] <= numbers[i - 1]))
                    Finding("an expanded picture list is not sorted distinct numbers in range");
    }
    if (line.Has("--name") && tools::CheckNamePattern(line.Value("--name"), &error))
        (void)tools::ExpandNamePattern(line.Value("--name"), kPictureCount);
    return 0;
}
