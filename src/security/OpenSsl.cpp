/*
 * Turns OpenSSL's per-thread error queue and its memory BIOs into strings and owned pointers for
 * the code that handles certificates and keys.
 */
#include "security/OpenSsl.h"

#include <openssl/err.h>

#include <climits>

namespace parlavox {

std::string OpenSslFailure(const std::string& fallback)
{
    const unsigned long code = ERR_peek_last_error();
    // An error left queued could be taken for the reason of a later failure.
    ERR_clear_error();
    if (code == 0) {
        return fallback;
    }
    const char* reason = ERR_reason_error_string(code);
    return reason != nullptr ? reason : fallback;
}

BioPointer ReadingBio(const std::string& text)
{
    // BIO_new_mem_buf takes the length as an int, so a longer text gives null rather than a
    // narrowed length.
    if (text.size() > static_cast<std::size_t>(INT_MAX)) {
        return nullptr;
    }
    return BioPointer(BIO_new_mem_buf(text.data(), static_cast<int>(text.size())));
}

std::string BioText(BIO* bio)
{
    char* data = nullptr;
    const long length = BIO_get_mem_data(bio, &data);
    if (length <= 0 || data == nullptr) {
        return {};
    }
    return std::string(data, static_cast<std::size_t>(length));
}

} // namespace parlavox
