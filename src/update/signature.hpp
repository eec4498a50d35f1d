// Release signatures in minisign's format, checked with libsodium's Ed25519.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace quenfall::update {

struct PublicKey {
    std::array<std::uint8_t, 8> id{};
    std::array<std::uint8_t, 32> key{};
};

// The public key as the program carries it: Base64 of the two-line public-key file
// (an untrusted comment, then the key line). The bare key line is accepted too.
std::expected<PublicKey, std::string> parse_public_key(std::string_view text);

struct Signature {
    bool prehashed = false;  // "ED": the signature covers the BLAKE2b-512 of the file
    std::array<std::uint8_t, 8> key_id{};
    std::array<std::uint8_t, 64> signature{};
    std::string trusted_comment;
    std::array<std::uint8_t, 64> global_signature{};
};

// The signature as a manifest carries it: Base64 of the whole signature file.
std::expected<Signature, std::string> parse_signature(std::string_view text);

// Checks the package read from `fd` (from its start) against `key`, then that the
// trusted comment names `version` as its "version:" entry and `file_name` as its
// "file:" entry, so that a signed older package, or another signed file, cannot be
// offered as this release.
std::expected<void, std::string> verify_package(int fd, const PublicKey& key,
                                                const Signature& signature,
                                                std::string_view version,
                                                std::string_view file_name);

// The value of the trusted comment's entry `key` ("version:", "file:"), or empty.
std::string trusted_entry(std::string_view trusted_comment, std::string_view key);

}  // namespace quenfall::update
