// libFuzzer: the input is the byte content of a recording file.
#include <cstdint>
#include <string>

#include "fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzzsupport::initialise();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const std::string path = fuzzsupport::scratchPath("import");
    fuzzsupport::writeBytes(path, data, size);
    fuzzsupport::importRecording(path);
    fuzzsupport::requireNothingOpen("a raw file");
    return 0;
}
