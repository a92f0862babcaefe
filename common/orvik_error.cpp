/*
 * Composes the what() text once, at construction, and keeps the bare reason beside it so that
 * withContext can compose again without doubling the prefixes.
 */
#include "common/orvik_error.h"

namespace {

std::string compose(const std::string& reason, const std::string& file, const std::string& path) {
    std::string text;
    if (!file.empty()) text += file + ": ";
    if (!path.empty()) text += "at " + path + ": ";
    return text + reason;
}

}  // namespace

// The base is initialised first, so compose reads both strings before the members move from them.
OrvikError::OrvikError(const std::string& reason, std::string file, std::string objectPath)
    : std::runtime_error(compose(reason, file, objectPath)),
      reason_(reason),
      file_(std::move(file)),
      objectPath_(std::move(objectPath)) {}

OrvikError OrvikError::withContext(const std::string& file, const std::string& objectPath) const {
    return OrvikError(reason_, file_.empty() ? file : file_, objectPath_.empty() ? objectPath : objectPath_);
}

std::string OrvikError::message() const {
    return what();
}

