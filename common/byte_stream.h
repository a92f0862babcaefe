// The byte form of what the reader process hands over: numbers in this machine's byte order and
// strings with their length. Reading checks every length against what is left, so that an answer
// that is cut short or garbled is refused instead of trusted.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <type_traits>

#include "common/orvik_error.h"

class ByteWriter {
public:
    template <class T>
    void put(T v) {
        static_assert(std::is_trivially_copyable_v<T>, "numbers only");
        bytes_.append(reinterpret_cast<const char*>(&v), sizeof v);
    }
    void putString(const std::string& s) {
        put<std::uint64_t>(s.size());
        bytes_ += s;
    }
    void putBytes(const void* data, std::size_t n) { bytes_.append(static_cast<const char*>(data), n); }
    const std::string& bytes() const { return bytes_; }
    std::string take() { return std::move(bytes_); }

private:
    std::string bytes_;
};

class ByteReader {
public:
    ByteReader(const void* data, std::size_t size) : p_(static_cast<const char*>(data)), left_(size) {}

    template <class T>
    T get() {
        static_assert(std::is_trivially_copyable_v<T>, "numbers only");
        T v;
        std::memcpy(&v, take(sizeof v), sizeof v);
        return v;
    }
    std::string getString() {
        const std::size_t n = count(1);
        return std::string(getBytes(n), n);
    }
    // A count of items of itemBytes each that must fit in what is left.
    std::size_t count(std::size_t itemBytes) {
        const auto n = get<std::uint64_t>();
        if (itemBytes != 0 && n > left_ / itemBytes) malformed();
        return static_cast<std::size_t>(n);
    }
    const char* getBytes(std::size_t n) { return take(n); }
    bool atEnd() const { return left_ == 0; }

    [[noreturn]] static void malformed() { throw OrvikError("the reader process gave a malformed answer"); }

private:
    const char* take(std::size_t n) {
        if (n > left_) malformed();
        const char* at = p_;
        p_ += n;
        left_ -= n;
        return at;
    }

    const char* p_;
    std::size_t left_;
};
