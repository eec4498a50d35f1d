/*
 * Turns Base64 text into minisign keys and signatures, and checks a package open on a file
 * descriptor against them. Both parsers decode the text, split it into lines and copy fields from
 * fixed offsets, once the decoded sizes have been checked. verify_package then compares key ids,
 * checks the signature over the package, and checks a second signature over the trusted comment.
 * Only after that does it read the comment's entries, since they prove nothing until that second
 * signature holds. Failures come back as sentences in the error value, and nothing is kept between
 * calls.
 */
#include "update/signature.hpp"

#include <sodium.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "support/base64.hpp"
#include "support/system_error.hpp"

namespace quenfall::update {

namespace {

constexpr std::string_view untrusted_prefix = "untrusted comment: ";
constexpr std::string_view trusted_prefix = "trusted comment: ";
// A legacy signature covers the whole file, which is read into memory for it.
constexpr std::size_t legacy_limit = 512u << 20;

// The views point into `text`, so the decoded string must outlive them. Blank lines are dropped:
// "a\r\n\nb\n" gives "a" and "b", and a final newline does not upset the line counts the parsers
// compare.
std::vector<std::string_view> lines_of(std::string_view text) {
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        auto end = text.find('\n');
        std::string_view line = text.substr(0, end);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (!line.empty()) lines.push_back(line);
        // For a last line without a newline, `end + 1` would wrap npos to 0, remove nothing and
        // loop forever.
        if (end == std::string_view::npos) break;
        text.remove_prefix(end + 1);
    }
    return lines;
}

std::string trimmed(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\n' || text.front() == '\r'))
        text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\n' || text.back() == '\r'))
        text.remove_suffix(1);
    return std::string(text);
}

std::expected<PublicKey, std::string> key_from_line(std::string_view line) {
    auto bytes = support::base64_decode(trimmed(line));
    // The 42 bytes are 2 for the letters, 8 for the id and 32 for the key. The size test comes
    // first because the indexing and the copies below rely on it.
    if (!bytes || bytes->size() != 42 || (*bytes)[0] != 'E' || (*bytes)[1] != 'd')
        return std::unexpected(std::string("The update public key is not a minisign public key."));
    PublicKey key;
    std::memcpy(key.id.data(), bytes->data() + 2, 8);
    std::memcpy(key.key.data(), bytes->data() + 10, 32);
    return key;
}

}  // namespace

std::expected<PublicKey, std::string> parse_public_key(std::string_view text) {
    std::string compact = trimmed(text);
    // 42 bytes make exactly 56 Base64 characters without padding (42 / 3 * 4), so the length alone
    // tells a bare key line from an encoded file, which is longer.
    if (compact.size() == 56) return key_from_line(compact);
    auto file = support::base64_decode(compact);
    if (!file)
        return std::unexpected(std::string("The update public key is not a minisign public key."));
    auto lines = lines_of(*file);
    if (lines.size() != 2 || !lines[0].starts_with(untrusted_prefix))
        return std::unexpected(std::string("The update public key is not a minisign public key."));
    return key_from_line(lines[1]);
}

std::expected<Signature, std::string> parse_signature(std::string_view text) {
    const std::string invalid = "The update's signature is not a minisign signature.";
    auto file = support::base64_decode(trimmed(text));
    if (!file) return std::unexpected(invalid);
    auto lines = lines_of(*file);
    if (lines.size() != 4 || !lines[0].starts_with(untrusted_prefix) ||
        !lines[2].starts_with(trusted_prefix))
        return std::unexpected(invalid);
    auto body = support::base64_decode(trimmed(lines[1]));
    // 2 letters, 8 bytes of key id and 64 of signature make 74. The second letter then picks the
    // mode: 'D' prehashed, 'd' legacy, anything else refused.
    if (!body || body->size() != 74 || (*body)[0] != 'E') return std::unexpected(invalid);
    Signature signature;
    if ((*body)[1] == 'D')
        signature.prehashed = true;
    else if ((*body)[1] != 'd')
        return std::unexpected(invalid);
    std::memcpy(signature.key_id.data(), body->data() + 2, 8);
    std::memcpy(signature.signature.data(), body->data() + 10, 64);
    // Not trimmed: the global signature covers these exact bytes, so a dropped trailing space
    // would make it fail.
    signature.trusted_comment = std::string(lines[2].substr(trusted_prefix.size()));
    auto global = support::base64_decode(trimmed(lines[3]));
    if (!global || global->size() != 64) return std::unexpected(invalid);
    std::memcpy(signature.global_signature.data(), global->data(), 64);
    return signature;
}

std::string trusted_entry(std::string_view comment, std::string_view key) {
    std::size_t at = 0;
    while (at < comment.size()) {
        auto end = comment.find_first_of(" \t", at);
        if (end == std::string_view::npos) end = comment.size();
        std::string_view token = comment.substr(at, end - at);
        if (token.starts_with(key)) return std::string(token.substr(key.size()));
        at = end + 1;
    }
    return {};
}

std::expected<void, std::string> verify_package(int fd, const PublicKey& key,
                                                const Signature& signature,
                                                std::string_view version,
                                                std::string_view file_name) {
    // A repeated call returns 1, which is fine; only a negative result is a failure.
    if (sodium_init() < 0)
        return std::unexpected(std::string("The signature checker could not start."));
    // The id only says which key was meant. The proof rests on `key.key` in the two checks below.
    if (signature.key_id != key.id)
        return std::unexpected(std::string("The update is signed with another key."));
    // The descriptor may stand anywhere after earlier use, and a check from there would cover only
    // part of the package.
    if (::lseek(fd, 0, SEEK_SET) < 0)
        return std::unexpected("Unable to read the update: " + support::last_system_error());

    // Ends up holding what the signature covers: the whole file for a legacy signature, the
    // 64-byte digest for a prehashed one.
    std::vector<unsigned char> message;
    crypto_generichash_state hash;
    if (signature.prehashed) crypto_generichash_init(&hash, nullptr, 0, 64);
    std::vector<unsigned char> buffer(1 << 16);
    for (;;) {
        ssize_t got = ::read(fd, buffer.data(), buffer.size());
        if (got < 0 && errno == EINTR) continue;
        if (got < 0)
            return std::unexpected("Unable to read the update: " + support::last_system_error());
        if (got == 0) break;
        if (signature.prehashed) {
            crypto_generichash_update(&hash, buffer.data(), static_cast<std::size_t>(got));
        } else {
            // Tested before the bytes are added, so `message` stays within the limit. A prehashed
            // package needs no limit, as one 64 KiB buffer serves for any size.
            if (message.size() + static_cast<std::size_t>(got) > legacy_limit)
                return std::unexpected(std::string("The update is too large to check."));
            message.insert(message.end(), buffer.begin(), buffer.begin() + got);
        }
    }
    if (signature.prehashed) {
        message.resize(64);
        crypto_generichash_final(&hash, message.data(), 64);
    }
    if (crypto_sign_verify_detached(signature.signature.data(), message.data(), message.size(),
                                    key.key.data()) != 0)
        return std::unexpected(std::string("The update's signature does not match the package."));

    // The second signature covers the 64 signature bytes followed by the comment. That ties the
    // comment to this package: one copied from another release's signature file fails here.
    std::vector<unsigned char> global(signature.signature.begin(), signature.signature.end());
    global.insert(global.end(), signature.trusted_comment.begin(), signature.trusted_comment.end());
    if (crypto_sign_verify_detached(signature.global_signature.data(), global.data(), global.size(),
                                    key.key.data()) != 0)
        return std::unexpected(std::string("The update's trusted comment is not signed."));
    if (trusted_entry(signature.trusted_comment, "version:") != version)
        return std::unexpected("The update's signature is for another version than " +
                               std::string(version) + ".");
    if (trusted_entry(signature.trusted_comment, "file:") != file_name)
        return std::unexpected("The update's signature is for another file than " +
                               std::string(file_name) + ".");
    return {};
}

}  // namespace quenfall::update
