#pragma once

#include <string>
#include <string_view>

namespace protocol::detail {

// Standard base64 (RFC 4648 alphabet, "=" padding, no line breaks), fed piece by piece.
class Base64Encoder {
  public:
    explicit Base64Encoder(std::string& out) : out_(out) {}
    void write(std::string_view bytes);
    // Encodes the last partial group with its padding.
    void finish();

  private:
    std::string& out_;
    unsigned char pending_[3] = {};
    int count_ = 0;
};

std::string base64Encode(std::string_view bytes);

}  // namespace protocol::detail
