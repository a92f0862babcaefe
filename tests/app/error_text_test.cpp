// What the user reads when a window command fails, for each kind of exception that can arrive.
#include "app/error_text.h"

#include <H5Cpp.h>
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
    H5::Exception::dontPrint();
    clearH5ErrorStack();  // no failure of an earlier test stands for this one
    EXPECT_EQ(textFor(OrvikError("record type is not a sample block", "/data/run.h5", "/g/ch1/d0")),
              "/data/run.h5: at /g/ch1/d0: record type is not a sample block");
    EXPECT_EQ(textFor(OrvikError("not an HDF5 file")), "not an HDF5 file");
    EXPECT_EQ(textFor(std::runtime_error("disk full")), "disk full");

    // Not a std::exception, and the message must not be lost on the way.
    const QString h5 = textFor(H5::FileIException("H5File::openFile", "unable to open file"));
    EXPECT_TRUE(h5.contains("unable to open file")) << h5.toStdString();

    // The bare what() texts of these say nothing to a user.
    EXPECT_TRUE(textFor(std::bad_alloc()).contains("memory"));
    const QString unknown = textFor(42);
    EXPECT_FALSE(unknown.isEmpty());
    EXPECT_NE(unknown, textFor(std::bad_alloc()));
}
