/*
 * Collects streamed values as text in a stringstream of its own and gives the result back through
 * GetString. The operator<< overloads choose a form by static type, so null pointers and bools
 * come out as words, and they return the message so that calls chain. The free operator<< writes
 * the gathered text to another stream, which also lets one Message be streamed into another.
 */
#pragma once

// testing::Message: the text a test streams after a check (`EXPECT_EQ(a, b) << "at " << i;`),
// built only when the check fails.

#include <memory>
#include <ostream>
#include <sstream>
#include <string>
#include <type_traits>

namespace testing {

class Message {
public:
    // With this precision a double 0.1 comes out as 0.10000000000000001.
    Message() : stream_(new std::stringstream) {
        // Floating-point values keep every digit that tells them apart.
        stream_->precision(17);
    }
    // Copies the text into a new buffer, so streaming into one message later leaves the other
    // unchanged.
    Message(const Message& other) : Message() { *stream_ << other.GetString(); }
    explicit Message(const char* text) : Message() { *stream_ << text; }

    template <class T>
    Message& operator<<(const T& value) {
        if constexpr (std::is_pointer_v<T> && !std::is_same_v<std::remove_cv_t<T>, char*> &&
                      !std::is_same_v<std::remove_cv_t<T>, const char*>) {
            if (value == nullptr) {
                *stream_ << "(null)";
            } else {
                *stream_ << value;
            }
        } else {
            *stream_ << value;
        }
        return *this;
    }
    Message& operator<<(const char* text) {
        *stream_ << (text == nullptr ? "(null)" : text);
        return *this;
    }
    // Without this overload a char* would match the template exactly and miss the null handling of
    // the const char* one.
    Message& operator<<(char* text) { return *this << static_cast<const char*>(text); }
    Message& operator<<(bool value) { return *this << (value ? "true" : "false"); }
    Message& operator<<(const wchar_t* text);
    Message& operator<<(wchar_t* text) { return *this << static_cast<const wchar_t*>(text); }
    Message& operator<<(const std::wstring& text);
    // Manipulators such as std::endl.
    Message& operator<<(std::ostream& (*manipulator)(std::ostream&)) {
        *stream_ << manipulator;
        return *this;
    }

    std::string GetString() const { return stream_->str(); }

private:
    std::unique_ptr<std::stringstream> stream_;
};

inline std::ostream& operator<<(std::ostream& stream, const Message& message) {
    return stream << message.GetString();
}

} // namespace testing
