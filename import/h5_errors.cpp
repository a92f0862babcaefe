#include "import/h5_errors.h"

#include <H5Cpp.h>

#include <cstdio>
#include <mutex>
#include <vector>

namespace {

struct Frame {
    hid_t major;
    hid_t minor;
    std::string description;  // HDF5's own text: may hold function names, addresses, descriptors
    std::string function;
    std::string sourceFile;
    unsigned line;
};

std::mutex stackMutex;
std::vector<Frame> lastStack;
bool lastStackDescribed = false;  // a stack describes one failure, not the ones after it

herr_t keepStack(hid_t stack, void*) {
    std::vector<Frame> frames;
    H5Ewalk2(
        stack, H5E_WALK_DOWNWARD,
        [](unsigned, const H5E_error2_t* e, void* data) -> herr_t {
            static_cast<std::vector<Frame>*>(data)->push_back({e->maj_num, e->min_num, e->desc ? e->desc : "",
                                                               e->func_name ? e->func_name : "",
                                                               e->file_name ? e->file_name : "", e->line});
            return 0;
        },
        &frames);
    const std::lock_guard<std::mutex> lock(stackMutex);
    lastStack = std::move(frames);
    lastStackDescribed = false;
    return 0;
}

std::vector<Frame> stackCopy() {
    const std::lock_guard<std::mutex> lock(stackMutex);
    return lastStack;
}

// The stack of the failure not yet described, if there is one.
std::vector<Frame> undescribedStack() {
    const std::lock_guard<std::mutex> lock(stackMutex);
    if (lastStackDescribed) return {};
    lastStackDescribed = true;
    return lastStack;
}

std::string messageText(hid_t id) {
    if (id <= 0) return {};
    char text[256] = {};
    H5E_type_t type;
    if (H5Eget_msg(id, &type, text, sizeof text) <= 0) return {};
    return text;
}

bool contains(const std::string& text, const char* part) {
    return text.find(part) != std::string::npos;
}

// The filter named in HDF5's "required filter 'NAME' is not registered".
std::string quotedName(const std::string& description) {
    const auto open = description.find('\'');
    const auto close = open == std::string::npos ? open : description.find('\'', open + 1);
    if (close == std::string::npos) return {};
    return description.substr(open + 1, close - open - 1);
}

// What a user can act on, from the frames of a failed call, outermost first. The order matters:
// a damaged object header also shows up as a failed metadata checksum, and a missing filter as a
// failed plugin search.
std::string classify(const std::vector<Frame>& frames) {
    const auto any = [&](auto predicate) {
        for (const Frame& f : frames)
            if (predicate(f)) return true;
        return false;
    };
    if (any([](const Frame& f) { return f.minor == H5E_CANTLOCKFILE; }))
        return "the file is open for writing in another program (a recording in progress?); "
               "open it again once that program has closed it";
    if (any([](const Frame& f) { return contains(f.description, "already open for write"); }))
        return "the file is marked as open for writing: another program may still be recording into it, "
               "or the program that wrote it stopped without closing it; open it again once the recording "
               "has "
               "ended";
    if (any([](const Frame& f) { return f.minor == H5E_TRUNCATED; }))
        return "the file is shorter than its header says: it may be incomplete or damaged";
    if (any([](const Frame& f) { return f.minor == H5E_NOTHDF5; })) return "not an HDF5 file";
    for (const Frame& f : frames) {
        if (f.major == H5E_PLINE && contains(f.description, "not registered")) {
            const std::string name = quotedName(f.description);
            return "the records are compressed with a filter that is not installed" +
                   (name.empty() ? std::string() : " (" + name + ")");
        }
    }
    if (any([](const Frame& f) { return contains(f.description, "Fletcher32"); }))
        return "the records fail their checksum (Fletcher32): the file is damaged";
    if (any([](const Frame& f) { return f.major == H5E_OHDR && f.minor != H5E_CANTGET; }))
        return "an object header in the file is damaged: the file is damaged";
    if (any([](const Frame& f) { return contains(f.description, "checksum"); }))
        return "the file's structure fails its checksum: the file is damaged";
    if (any([](const Frame& f) { return f.major == H5E_PLINE; }))
        return "the records cannot be decompressed: the file is damaged";
    if (any([](const Frame& f) {
            return f.minor == H5E_OVERFLOW || contains(f.description, "addr overflow");
        }))
        return "the file refers to data beyond its end: it may be incomplete or damaged";
    // Only the library's fixed texts for the innermost error, which name no function or address.
    const Frame& inner = frames.back();
    const std::string major = messageText(inner.major);
    const std::string minor = messageText(inner.minor);
    std::string what = major.empty() ? minor : minor.empty() ? major : major + ": " + minor;
    for (char& c : what) c = c == '\n' ? ' ' : c;
    return "the file is damaged or not a recording (HDF5 reports: " + what + ")";
}
}  // namespace

void captureH5Errors() {
    H5::Exception::dontPrint();  // also sets the C++ wrapper's own idea of the handler
    H5Eset_auto2(H5E_DEFAULT, keepStack, nullptr);
}

void clearH5ErrorStack() {
    const std::lock_guard<std::mutex> lock(stackMutex);
    lastStack.clear();
    lastStackDescribed = false;
}

std::string lastH5ErrorStack() {
    std::string text;
    int n = 0;
    for (const Frame& f : stackCopy()) {
        char number[16];
        std::snprintf(number, sizeof number, "#%03d", n++);
        text += std::string("  ") + number + ": " + f.sourceFile + " line " + std::to_string(f.line) +
                " in " + f.function + "(): " + f.description + "\n    major: " + messageText(f.major) +
                "\n    minor: " + messageText(f.minor) + "\n";
    }
    return text;
}

std::string describeLastH5Failure() {
    return describeH5Exception(H5::Exception());
}

std::string describeH5Exception(const H5::Exception& e) {
    const std::vector<Frame> frames = undescribedStack();
    if (!frames.empty()) return classify(frames);
    // No failed call was seen (the handler is not installed, or the C++ wrapper raised the error
    // itself): its own message, unless it only names the library's functions.
    const std::string detail = e.getDetailMsg();
    if (detail.empty() || detail.find("H5") != std::string::npos || detail.find("()") != std::string::npos)
        return "the HDF5 library reported an error";
    return detail;
}
