#pragma once

#include <string>

namespace parlavox::test {

// A fingerprint of a server's key in its written form: 32 pairs of `digit` ("AA:AA:...").
inline std::string TestFingerprint(char digit)
{
    std::string text;
    for (int i = 0; i < 32; ++i) {
        text += i > 0 ? ":" : "";
        text += std::string(2, digit);
    }
    return text;
}

} // namespace parlavox::test
