// What the user reads when a window command fails, for each kind of exception that can arrive.
#include "app/error_text.h"

#include <gtest/gtest.h>

#include <new>
#include <stdexcept>

#include "common/orvik_error.h"

namespace {

template <typename E>
QString textFor(E&& error) {
    return describeException(std::make_exception_ptr(std::forward<E>(error)));
}

}  // namespace

TEST(ErrorText, NamesWhatFailedForEveryKindOfException) {
    EXPECT_EQ(textFor(OrvikError("record type is not a sample block", "/data/run.h5", "/g/ch1/d0")),
              "/data/run.h5: at /g/ch1/d0: record type is not a sample block");
    EXPECT_EQ(textFor(OrvikError("not an HDF5 file")), "not an HDF5 file");
    EXPECT_EQ(textFor(std::runtime_error("disk full")), "disk full");

    // The bare what() texts of these say nothing to a user.
    EXPECT_TRUE(textFor(std::bad_alloc()).contains("memory"));
    const QString unknown = textFor(42);
    EXPECT_FALSE(unknown.isEmpty());
    EXPECT_NE(unknown, textFor(std::bad_alloc()));
}
