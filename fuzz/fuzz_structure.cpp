// libFuzzer, structure-aware: the input steers the fixture writer, which builds a small recording
// with hostile values in a valid HDF5 file; the recording is then read.
#include <H5Cpp.h>

#include <cstdint>
#include <string>

#include "fuzz/fuzz_support.h"
#include "fuzz/hostile_recording.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzzsupport::initialise();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const std::string path = fuzzsupport::scratchPath("structure");
    try {
        fuzzsupport::writeHostileRecording(path, data, size);
    } catch (const H5::Exception&) {
        return 0;  // the file itself could not be created or closed
    }
    fuzzsupport::requireNothingOpen("writing a recording");
    fuzzsupport::importRecording(path);
    fuzzsupport::requireNothingOpen("reading a recording");
    return 0;
}
