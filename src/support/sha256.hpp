// SHA-256 through OpenSSL.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace quenfall::support {

using Sha256Digest = std::array<std::uint8_t, 32>;

// Incremental digest, for hashing several buffers without joining them.
class Sha256 {
public:
    Sha256();
    ~Sha256();
    Sha256(const Sha256&) = delete;
    Sha256& operator=(const Sha256&) = delete;
    Sha256(Sha256&& other) noexcept;
    Sha256& operator=(Sha256&& other) noexcept;
    // A digest that goes on from the bytes this one has taken so far, for two
    // digests that share a long prefix.
    Sha256 fork() const;
    void update(std::string_view bytes);
    Sha256Digest finish();
    // Lower-case hexadecimal text of the digest.
    std::string finish_hex();

private:
    explicit Sha256(void* ctx) : ctx_(ctx) {}
    void* ctx_;
};

Sha256Digest sha256(std::string_view bytes);
std::string hex_lower(const std::uint8_t* bytes, std::size_t size);

}  // namespace quenfall::support
