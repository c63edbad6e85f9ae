/*
 * Encodes bytes as padded base64, in pieces or at once. write holds back one or two bytes until a
 * group of three is full, and finish must follow the last write or they are lost.
 */
#include "common/plugin/protocol/detail/base64.hpp"

namespace protocol::detail {

namespace {
constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
}

void Base64Encoder::write(std::string_view bytes) {
    for (char c : bytes) {
        pending_[count_++] = static_cast<unsigned char>(c);
        if (count_ == 3) {
            // "Man" gives the 6-bit values 19, 22, 5 and 46, hence "TWFu".
            unsigned v = (pending_[0] << 16) | (pending_[1] << 8) | pending_[2];
            out_ += kAlphabet[(v >> 18) & 63];
            out_ += kAlphabet[(v >> 12) & 63];
            out_ += kAlphabet[(v >> 6) & 63];
            out_ += kAlphabet[v & 63];
            count_ = 0;
        }
    }
}

// One leftover byte gives two characters and "==", two give three and "=": "M" becomes "TQ==",
// "Ma" becomes "TWE=".
void Base64Encoder::finish() {
    if (count_ == 0) return;
    unsigned v = pending_[0] << 16;
    if (count_ == 2) v |= pending_[1] << 8;
    out_ += kAlphabet[(v >> 18) & 63];
    out_ += kAlphabet[(v >> 12) & 63];
    out_ += count_ == 2 ? kAlphabet[(v >> 6) & 63] : '=';
    out_ += '=';
    count_ = 0;
}

std::string base64Encode(std::string_view bytes) {
    std::string out;
    // Rounds up to whole groups: 4 bytes need 8 characters.
    out.reserve((bytes.size() + 2) / 3 * 4);
    Base64Encoder enc(out);
    enc.write(bytes);
    enc.finish();
    return out;
}

}  // namespace protocol::detail
