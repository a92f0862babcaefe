/*
 * Puts together an error's text and keeps its parts, so that context can be added as the error
 * travels up: withContext composes the text anew from the stored reason, file and object path.
 * describeH5Exception makes a readable reason from an HDF5 exception and the library's error
 * stack.
 */
#include "import/orvik_error.h"

#include <H5Cpp.h>

namespace {
// File a.h5, path /g and reason "bad type" give "a.h5: at /g: bad type"; an empty part is left out
// with its separator.
std::string compose(const std::string& reason, const std::string& file, const std::string& path) {
    std::string text;
    if (!file.empty()) text += file + ": ";
    if (!path.empty()) text += "at " + path + ": ";
    return text + reason;
}
}  // namespace

OrvikError::OrvikError(const std::string& reason, std::string file, std::string objectPath)
    : std::runtime_error(compose(reason, file, objectPath)),
      reason_(reason),
      file_(std::move(file)),
      objectPath_(std::move(objectPath)) {}

// Parts already set win, so an outer caller cannot replace the more precise place named further
// in.
OrvikError OrvikError::withContext(const std::string& file, const std::string& objectPath) const {
    return OrvikError(reason_, file_.empty() ? file : file_, objectPath_.empty() ? objectPath : objectPath_);
}

std::string OrvikError::message() const { return what(); }

std::string describeH5Exception(const H5::Exception& e) {
    std::string detail = e.getDetailMsg();
    // The C++ wrapper prefixes the failing call ("H5File constructor failed"): keep the library's
    // innermost reason where it has one, which names what was wrong with the file.
    std::string reason;
    // Walking upward starts at the innermost record, so n == 0 picks it. Further HDF5 calls made
    // before this one could clear the stack.
    H5Ewalk2(
        H5E_DEFAULT, H5E_WALK_UPWARD,
        [](unsigned n, const H5E_error2_t* err, void* data) -> herr_t {
            auto* out = static_cast<std::string*>(data);
            if (n == 0 && err->desc && *err->desc) *out = err->desc;
            return 0;
        },
        &reason);
    if (!reason.empty() && reason != detail) return reason + " (" + detail + ")";
    return detail.empty() ? std::string("the HDF5 library reported an error") : detail;
}
