/*
 * Computes SHA-256 through an OpenSSL digest context that each object owns as an untyped pointer.
 * update takes bytes in any number of pieces, and finish ends the computation, so nothing may be
 * fed after it. sha256 does the whole round for one buffer.
 */
#include "support/sha256.hpp"

#include <openssl/evp.h>

#include <new>
#include <utility>

namespace quenfall::support {

Sha256::Sha256() : ctx_(EVP_MD_CTX_new()) {
    if (!ctx_ || EVP_DigestInit_ex(static_cast<EVP_MD_CTX*>(ctx_), EVP_sha256(), nullptr) != 1)
        throw std::bad_alloc();
}

Sha256::~Sha256() { EVP_MD_CTX_free(static_cast<EVP_MD_CTX*>(ctx_)); }

// A moved-from object holds null: it may be destroyed or assigned to, but not fed.
Sha256::Sha256(Sha256&& other) noexcept : ctx_(other.ctx_) { other.ctx_ = nullptr; }

Sha256& Sha256::operator=(Sha256&& other) noexcept {
    // The old context passes to `other`, whose destructor frees it.
    std::swap(ctx_, other.ctx_);
    return *this;
}

Sha256 Sha256::fork() const {
    // Owned before the check, so a throw frees it.
    Sha256 copy(EVP_MD_CTX_new());
    if (!copy.ctx_ || EVP_MD_CTX_copy_ex(static_cast<EVP_MD_CTX*>(copy.ctx_),
                                         static_cast<const EVP_MD_CTX*>(ctx_)) != 1)
        throw std::bad_alloc();
    return copy;
}

void Sha256::update(std::string_view bytes) {
    EVP_DigestUpdate(static_cast<EVP_MD_CTX*>(ctx_), bytes.data(), bytes.size());
}

Sha256Digest Sha256::finish() {
    Sha256Digest out{};
    unsigned int len = 0;
    EVP_DigestFinal_ex(static_cast<EVP_MD_CTX*>(ctx_), out.data(), &len);
    return out;
}

std::string Sha256::finish_hex() {
    auto d = finish();
    return hex_lower(d.data(), d.size());
}

Sha256Digest sha256(std::string_view bytes) {
    Sha256 h;
    h.update(bytes);
    return h.finish();
}

std::string hex_lower(const std::uint8_t* bytes, std::size_t size) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string out(size * 2, '0');
    for (std::size_t i = 0; i < size; ++i) {
        // 0xA5 gives 10, "a", then 5, "5".
        out[2 * i] = digits[bytes[i] >> 4];
        out[2 * i + 1] = digits[bytes[i] & 15];
    }
    return out;
}

}  // namespace quenfall::support
