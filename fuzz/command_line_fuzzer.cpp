// SPDX-License-Identifier: MIT
// Fuzz target: the quvira command's argument parsing. The arguments are the input's bytes split
// at each zero byte, parsed against the options of the camera commands; the values of --size and
// --count then go through their own parsers.
#include "fuzz/fuzz_support.h"
#include "tools/command_line.h"

namespace {

using namespace quvira;
using namespace quvira::fuzz;

// Built on the first call and then shared by every later input, so a run does not rebuild the
// table for each one.
const std::vector<tools::OptionSpec> &Specs() {
    static const std::vector<tools::OptionSpec> specs = {
        {"--out", true, "-o"},   {"--format", true, ""}, {"--only", true, ""},
        {"--size", true, "-s"},  {"--count", true, "-n"}, {"--yes", false, "-y"},
        {"--device", true, ""},  {"--registry", true, ""}, {"--help", false, "-h"},
    };
    return specs;
}

// Puts a zero byte between arguments but none after the last, because the target would read a
// trailing zero as one more, empty argument. Two "--yes" become 5 + 1 + 5 = 11 bytes.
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
        Join({"--out", "pictures", "--format=png", "--only", "1,3-5", "-y"}),
        Join({"-s", "320x240", "-n", "12", "--device=sim:folder", "--", "-x", "file"}),
        Join({"--registry", "a.reg", "--size=640x480", "--count=0", "still.k05"}),
        Join({"--yes", "--yes"}),
        Join({"--help", "-o"}),
    };
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    // Ends the process when seeds were asked for, so the return below is reached only in a fuzzing
    // run.
    WriteSeedsIfAsked(Seeds);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    // Starts with one empty argument so that args.back() is valid from the first byte. N zero
    // bytes give N + 1 arguments, and an empty input gives a single empty one.
    std::vector<std::string> args(1);
    for (size_t i = 0; i < size; ++i) {
        if (data[i] == 0)
            args.emplace_back();
        else
            args.back() += static_cast<char>(data[i]);
    }
    tools::CommandLine line;
    std::string error;
    // Refusing the arguments is a normal result; only a refusal that leaves the error empty is a
    // finding.
    if (!line.Parse(args, Specs(), &error)) {
        if (error.empty())
            Finding("a refused command line gave no error");
        return 0;
    }
    if (line.Has("--size")) {
        uint32_t width = 0, height = 0;
        if (tools::ParseSize(line.Value("--size"), &width, &height, &error))
            (void)tools::IsCameraSize(width, height);
    }
    if (line.Has("--count")) {
        uint32_t count = 0;
        // The range is tested only after the parser accepts, so a refused "--count=0" passes while
        // an accepted 0 aborts the run.
        if (tools::ParseNumber(line.Value("--count"), 1, 1000, &count, &error) &&
            (count < 1 || count > 1000))
            Finding("a number outside its range was accepted");
    }
    return 0;
}
