// Release packages: versions, manifests, minisign signatures made by the real
// minisign tool, unpacking hostile tarballs and switching the installed version.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <chrono>
#include <csignal>
#include <cstring>
#include <filesystem>

#include "support/base64.hpp"
#include "support/unique_fd.hpp"
#include "test_support.hpp"
#include "update/handover.hpp"
#include "update/package.hpp"
#include "update/release.hpp"
#include "update/signature.hpp"
#include "update/trial.hpp"

namespace quenfall {
namespace {

namespace fs = std::filesystem;
using test::read_file;
using test::TempDir;
using test::write_file;

// Tests only read from this folder. Input that has to be altered is built in memory or written
// below a `TempDir`, so the shipped files stay as minisign and tar made them.
const fs::path fixtures = fs::path(QUENFALL_FIXTURES) / "update";

// Close-on-exec keeps the package out of the child processes that later tests start. The result
// owns the descriptor, so it has to stay alive as long as the number from `get()` is in use; a
// path that cannot be opened gives -1.
support::UniqueFd open_read(const fs::path& path) {
    return support::UniqueFd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
}

TEST(UpdateVersion, OrdersReleasesAsSemanticVersioningDoes) {
    // Each row is newer than the next, pre-releases included.
    const char* newest_first[] = {
        "1.0.0",        "1.0.0-rc.10", "1.0.0-rc.9",       "1.0.0-rc.1",    "1.0.0-beta.11",
        "1.0.0-beta.2", "1.0.0-beta",  "1.0.0-alpha.beta", "1.0.0-alpha.1", "1.0.0-alpha",
        "0.99.99",      "0.2.0",       "0.1.109",          "0.1.108",       "0.1.108-rc.2",
        "0.1.10",       "0.1.9",
    };
    // Only neighbours are compared: 17 entries make 16 pairs, and the rest of the order follows
    // from them. A new entry must therefore go in its exact place. Pairs such as rc.10 over rc.9
    // and 0.1.10 over 0.1.9 fail if numbers are compared as text.
    for (std::size_t i = 0; i + 1 < std::size(newest_first); ++i) {
        auto newer = update::parse_version(newest_first[i]);
        auto older = update::parse_version(newest_first[i + 1]);
        // Both must parse before the next lines dereference them, so a refused version ends the
        // test here with its name.
        ASSERT_TRUE(newer && older) << newest_first[i] << " " << newest_first[i + 1];
        // The pair is checked in both directions, so that `>` and `<` cannot disagree.
        EXPECT_GT(*newer, *older) << newest_first[i] << " > " << newest_first[i + 1];
        EXPECT_LT(*older, *newer) << newest_first[i + 1] << " < " << newest_first[i];
    }
    // Numeric identifiers sort below words; build metadata does not count.
    EXPECT_LT(*update::parse_version("1.0.0-2"), *update::parse_version("1.0.0-a"));
    EXPECT_EQ(update::parse_version("1.0.0+build.5"), update::parse_version("1.0.0"));
    EXPECT_EQ(update::parse_version("1.0.0-rc.1+x"), update::parse_version("1.0.0-rc.1"));
    EXPECT_EQ(update::parse_version("0.1.108"), update::parse_version("0.1.108"));
}

// The strings break the form in different ways: too few or too many numbers, leading zeros
// (01.2.3, rc.01), empty identifiers (a trailing dash, dot or plus, or rc..1), letters for
// numbers, a leading v, spaces, and a letter outside ASCII.
TEST(UpdateVersion, RefusesMalformedVersions) {
    for (const char* bad :
         {"", "1.2", "1.2.3.4", "01.2.3", "a.b.c", "1.2.3-", "1.2.-3", "1..3", "v1.2.3",
          "1.2.3-x y", " 1.2.3", "1.2.3-rc..1", "1.2.3-rc.01", "1.2.3+", "1.2.3-rc.", "1.2.3-é"})
        EXPECT_FALSE(update::parse_version(bad)) << bad;
}

// `offered_release` has three outcomes: an error, a success that holds nothing (no update), and a
// success that holds a release. The version is compared before the package is looked at, which is
// why an older manifest with empty `platforms` is no error while a newer one without this platform
// is.
TEST(UpdateManifest, OffersOnlyANewerReleaseWhateverElseTheManifestHolds) {
    // The running version is a pre-release so that both ways of being newer are covered: a higher
    // number in the pre-release part (rc.10 over rc.9) and the final release, which ranks above
    // its own pre-releases.
    auto running = *update::parse_version("1.0.0-rc.9");
    struct Case {
        const char* manifest;
        std::optional<std::string> offered;  // nothing: no update
    };
    for (
        const Case& c : {
            Case{R"({"version":"1.0.0-rc.10","url":"https://x/p","signature":"S"})", "1.0.0-rc.10"},
            Case{R"({"version":"1.0.0","url":"https://x/p","signature":"S"})", "1.0.0"},
            Case{R"({"version":"1.0.0-rc.9","url":"https://x/p","signature":"S"})", std::nullopt},
            Case{R"({"version":"1.0.0-rc.1","url":"https://x/p","signature":"S"})", std::nullopt},
            Case{R"({"version":"0.9.0","url":"https://x/p","signature":"S"})", std::nullopt},
            // Not newer: a missing entry for this platform is no update, not a failure.
            Case{
                R"({"version":"1.0.0-rc.9","platforms":{"windows-x86_64":{"url":"https://x","signature":"S"}}})",
                std::nullopt},
            Case{R"({"version":"0.1.0","platforms":{}})", std::nullopt},
        }) {
        auto offered = update::offered_release(c.manifest, "linux-x86_64", running);
        ASSERT_TRUE(offered) << c.manifest << ": " << offered.error();
        // Compares whether a release is offered at all, and must stop the test on a mismatch,
        // since the next line reads the offered release.
        ASSERT_EQ(offered->has_value(), c.offered.has_value()) << c.manifest;
        // The star unwraps the result and the arrow then reads through the optional inside it.
        if (c.offered) EXPECT_EQ((*offered)->version, *c.offered) << c.manifest;
    }
    // In these manifests the version is newer than the running one, cannot be read, or is not
    // there at all because the text is no object. None of them can be settled as "no update", so
    // the defect has to be reported.
    struct Refusal {
        const char* manifest;
        const char* error;
    };
    for (
        const Refusal& c : {
            Refusal{
                R"({"version":"1.0.0","platforms":{"windows-x86_64":{"url":"https://x","signature":"S"}}})",
                "The release offers no package for linux-x86_64."},
            Refusal{R"({"version":"1.0.0","url":"http://x/p","signature":"S"})",
                    "The release package's address is not an HTTPS address."},
            Refusal{R"({"version":"soon"})", "The release manifest has no valid version."},
            Refusal{"[1]", "The release manifest is not a JSON object."},
        }) {
        auto offered = update::offered_release(c.manifest, "linux-x86_64", running);
        ASSERT_FALSE(offered) << c.manifest;
        EXPECT_EQ(offered.error(), c.error) << c.manifest;
    }
    // Version and platform alone make the name. The signature test further down expects a name of
    // this form, and a signature whose trusted comment names another file is refused.
    EXPECT_EQ(update::package_file_name("0.1.109", "linux-x86_64"),
              "quenfall-0.1.109-linux-x86_64.tar.gz");
}

// The wanted platform stands second in the list, so a parser that simply took the first entry
// would return the arm package and fail here.
TEST(UpdateManifest, ReadsThePlatformEntryOrTheTopLevelPackage) {
    auto by_platform = update::parse_manifest(
        R"({"version":"0.1.109","notes":"<b>Fixes</b>","pub_date":"2026-12-01T00:00:00Z",
            "platforms":{"linux-aarch64":{"url":"https://x/arm.tar.gz","signature":"A"},
                         "linux-x86_64":{"url":"https://x/amd64.tar.gz","signature":"B"}}})",
        "linux-x86_64");
    ASSERT_TRUE(by_platform) << by_platform.error();
    EXPECT_EQ(by_platform->version, "0.1.109");
    // Notes come back exactly as written, markup included; parsing neither strips nor escapes
    // them, so that is left to whoever shows them.
    EXPECT_EQ(by_platform->notes, "<b>Fixes</b>");
    EXPECT_EQ(by_platform->url, "https://x/amd64.tar.gz");
    EXPECT_EQ(by_platform->signature, "B");

    auto top = update::parse_manifest(
        R"({"version":"1.0.0","url":"https://x/p.tar.gz","signature":"S"})", "linux-x86_64");
    ASSERT_TRUE(top) << top.error();
    EXPECT_EQ(top->url, "https://x/p.tar.gz");
    // Missing notes are allowed and come back as none. Notes of the wrong type are an error, as
    // the test below shows with the number 5.
    EXPECT_FALSE(top->notes);
}

// Unlike `offered_release`, this parser is not told the running version, so a manifest without a
// usable package is always an error here. An entry that lacks its signature counts as no package
// at all, and an address with a scheme other than https is refused, be it http or file.
TEST(UpdateManifest, RefusesManifestsThatOfferNoUsablePackage) {
    struct Case {
        const char* manifest;
        const char* error;
    };
    for (
        Case c : {
            Case{"not json", "The release manifest is not a JSON object."},
            Case{"[]", "The release manifest is not a JSON object."},
            Case{R"({"url":"https://x","signature":"S"})",
                 "The release manifest has no valid version."},
            Case{R"({"version":"latest","url":"https://x","signature":"S"})",
                 "The release manifest has no valid version."},
            Case{
                R"({"version":"1.0.0","platforms":{"windows-x86_64":{"url":"https://x","signature":"S"}}})",
                "The release offers no package for linux-x86_64."},
            Case{R"({"version":"1.0.0","url":"https://x"})",
                 "The release offers no package for linux-x86_64."},
            Case{R"({"version":"1.0.0","url":"http://x/p.tar.gz","signature":"S"})",
                 "The release package's address is not an HTTPS address."},
            Case{R"({"version":"1.0.0","url":"file:///etc/passwd","signature":"S"})",
                 "The release package's address is not an HTTPS address."},
            Case{R"({"version":"1.0.0","notes":5,"url":"https://x","signature":"S"})",
                 "The release manifest's notes is not text."},
        }) {
        auto parsed = update::parse_manifest(c.manifest, "linux-x86_64");
        ASSERT_FALSE(parsed) << c.manifest;
        // The exact text is compared, so a manifest refused for a different reason than the
        // intended one still fails the test.
        EXPECT_EQ(parsed.error(), c.error) << c.manifest;
    }
}

// The public key as the program carries it: Base64 of the whole key file.
update::PublicKey key_from(const char* file) {
    // Encoding the whole file, comment line included, gives the key the form in which the program
    // holds it.
    auto key = update::parse_public_key(support::base64_encode(read_file(fixtures / file)));
    // `EXPECT_TRUE` is used because gtest's `ASSERT_` macros return without a value and so do not
    // compile in a function that returns one. The streamed `error()` is evaluated only when the
    // check fails.
    EXPECT_TRUE(key) << key.error();
    // After a failed parse the caller gets an empty key instead of dereferencing a missing one;
    // the failure is already recorded by then.
    return key.value_or(update::PublicKey{});
}

// Takes the text of the signature and not a file name, so that a test can pass an edited
// signature. Failure is handled as in `key_from`.
update::Signature signature_from(std::string_view file_text) {
    auto signature = update::parse_signature(support::base64_encode(file_text));
    EXPECT_TRUE(signature) << signature.error();
    return signature.value_or(update::Signature{});
}

TEST(UpdateSignature, AcceptsPrehashedAndLegacySignaturesOfMinisign) {
    auto key = key_from("release.pub");
    // The bare key line is the same key.
    std::string pub = read_file(fixtures / "release.pub");
    // Skips everything up to the first line break, the untrusted comment, and passes the key line
    // as it stands. `parse_public_key` thus takes two forms: the encoded file and the plain line.
    auto line = update::parse_public_key(pub.substr(pub.find('\n') + 1));
    ASSERT_TRUE(line) << line.error();
    EXPECT_EQ(line->key, key.key);
    EXPECT_EQ(line->id, key.id);

    for (const char* file : {"package.prehashed.minisig", "package.legacy.minisig"}) {
        auto signature = signature_from(read_file(fixtures / file));
        // The expected flag comes from the file name: package.prehashed.minisig must be read as
        // prehashed, package.legacy.minisig must not. A file added to this list has to follow that
        // naming.
        EXPECT_EQ(signature.prehashed, std::string(file).find("prehashed") != std::string::npos);
        // These two entries are what `verify_package` holds against its last two arguments, the
        // version and the file name.
        EXPECT_EQ(signature.trusted_comment, "version:0.1.109 file:package.tar.gz");
        // Opened anew for each signature, so that both checks start at the first byte of the
        // package.
        auto fd = open_read(fixtures / "package.tar.gz");
        auto checked =
            update::verify_package(fd.get(), key, signature, "0.1.109", "package.tar.gz");
        EXPECT_TRUE(checked) << file << ": " << checked.error();
    }
}

TEST(UpdateSignature, RefusesEveryPackageThatIsNotTheSignedRelease) {
    TempDir dir;
    std::string package = read_file(fixtures / "package.tar.gz");
    std::string flipped = package;
    // Flips the lowest bit of the middle byte. The length stays the same, so nothing but the
    // signature over the content can reveal the change.
    flipped[flipped.size() / 2] ^= 0x01;
    write_file(dir / "flipped.tar.gz", flipped);
    std::string good_signature = read_file(fixtures / "package.prehashed.minisig");
    std::string legacy_signature = read_file(fixtures / "package.legacy.minisig");
    // The trusted comment edited after signing: the global signature no longer holds.
    std::string relabelled = good_signature;
    // Old and new text are both seven characters long, so the signature file keeps its layout and
    // still parses; only the label differs.
    relabelled.replace(relabelled.find("0.1.109"), 7, "0.1.110");

    struct Case {
        const char* what;
        fs::path package;
        std::string signature;
        std::string version;
        std::string error;
        // The default lets a case leave the file name out. Only the last case sets it, to ask for
        // a name that the signature does not carry.
        std::string file = "package.tar.gz";
    };
    // Each case is wrong in one respect and right in the others, so that its own check has to
    // catch it. The edited comment, for example, is tried with version 0.1.110, which is what it
    // now claims; the version check would pass, and only the signature over the comment is left to
    // refuse it.
    for (const Case& c : {
             Case{"flipped byte", dir / "flipped.tar.gz", good_signature, "0.1.109",
                  "The update's signature does not match the package."},
             Case{"flipped byte, legacy", dir / "flipped.tar.gz", legacy_signature, "0.1.109",
                  "The update's signature does not match the package."},
             Case{"another key", fixtures / "package.tar.gz",
                  read_file(fixtures / "package.other-key.minisig"), "0.1.109",
                  "The update is signed with another key."},
             Case{"older version signed", fixtures / "package.tar.gz",
                  read_file(fixtures / "package.old-version.minisig"), "0.1.109",
                  "The update's signature is for another version than 0.1.109."},
             Case{"manifest names another version", fixtures / "package.tar.gz", good_signature,
                  "0.1.110", "The update's signature is for another version than 0.1.110."},
             Case{"trusted comment edited", fixtures / "package.tar.gz", relabelled, "0.1.110",
                  "The update's trusted comment is not signed."},
             Case{"signature names another file", fixtures / "package.tar.gz", good_signature,
                  "0.1.109",
                  "The update's signature is for another file than "
                  "quenfall-0.1.109-linux-x86_64.tar.gz.",
                  "quenfall-0.1.109-linux-x86_64.tar.gz"},
         }) {
        auto fd = open_read(c.package);
        // Both helpers record a failure if parsing fails, so key and signature are known to be
        // well formed and the refusal comes from `verify_package` itself.
        auto checked = update::verify_package(fd.get(), key_from("release.pub"),
                                              signature_from(c.signature), c.version, c.file);
        ASSERT_FALSE(checked) << c.what;
        EXPECT_EQ(checked.error(), c.error) << c.what;
    }
}

TEST(UpdateSignature, RefusesMalformedKeysAndSignatures) {
    // Besides an empty and a far too short key, this tries a file that has a comment line but no
    // key line, and a signature file given in place of a key.
    for (std::string bad :
         {std::string(""), std::string("RWQ"), support::base64_encode("untrusted comment: x\n"),
          support::base64_encode(read_file(fixtures / "package.prehashed.minisig"))})
        EXPECT_FALSE(update::parse_public_key(bad)) << bad;
    std::string good = read_file(fixtures / "package.prehashed.minisig");
    // The mirror image of the keys above: a key file given as a signature, a file with too few
    // lines, and one whose last ten characters are gone, which cuts into the global signature on
    // the last line.
    for (std::string bad : {std::string("not base64!"), support::base64_encode("one line\n"),
                            support::base64_encode(read_file(fixtures / "release.pub")),
                            support::base64_encode(good.substr(0, good.size() - 10))})
        EXPECT_FALSE(update::parse_signature(bad)) << bad;
    // Entries may be separated by a tab or a space, and a value ends at the next separator: here
    // "2.0.0" stops before the space that leads to the file entry.
    EXPECT_EQ(update::trusted_entry("timestamp:1\tversion:2.0.0 file:x", "version:"), "2.0.0");
    EXPECT_EQ(update::trusted_entry("timestamp:1\tversion:2.0.0 file:x", "file:"), "x");
    // A missing entry gives an empty text. The version number inside the file name is not taken
    // for a version entry.
    EXPECT_EQ(update::trusted_entry("file:quenfall-2.0.0.tar.gz", "version:"), "");
    // The prefix must stand at the start of an entry; a plain text search would find "file:"
    // inside "myfile:" and wrongly answer "x".
    EXPECT_EQ(update::trusted_entry("myfile:x", "file:"), "");
}

// A tar entry in ustar form: a header block, then the content padded to blocks.
std::string tar_entry(const std::string& name, char type, std::string_view content = "",
                      const std::string& link = "", int mode = 0644) {
    // A header is exactly one 512-byte block. Starting from zero bytes leaves the fields that are
    // not set below empty and terminates the name and the link.
    std::string header(512, '\0');
    // The name field is 100 bytes wide, and the limit keeps a longer name from running into the
    // mode field. Such a name would be cut, so the tests keep theirs short.
    std::memcpy(header.data(), name.data(), std::min<std::size_t>(name.size(), 100));
    // Numbers are octal text. Seven digits and the closing zero byte from `snprintf` fill the
    // eight-byte field: mode 0755 becomes "0000755".
    std::snprintf(header.data() + 100, 8, "%07o", mode);
    std::snprintf(header.data() + 108, 8, "%07o", 0);
    std::snprintf(header.data() + 116, 8, "%07o", 0);
    // The size counts the content without its padding, as eleven octal digits. The ten bytes of
    // "#!/bin/sh\n" give 00000000012.
    std::snprintf(header.data() + 124, 12, "%011o", static_cast<unsigned>(content.size()));
    std::snprintf(header.data() + 136, 12, "%011o", 0);
    // The type decides how the entry is read: '0' is a file, '1' a hard link, '2' a symbolic link,
    // '3' and '4' are devices, '5' a folder and '6' a pipe.
    header[156] = type;
    std::memcpy(header.data() + 157, link.data(), std::min<std::size_t>(link.size(), 100));
    // The literal is split in two because "\000" in one piece would be read as a single octal
    // escape. Joined, the parts give the eight bytes of magic and version: ustar, a zero byte,
    // then two zero digits.
    std::memcpy(header.data() + 257,
                "ustar\0"
                "00",
                8);
    // The checksum is defined over the header with its own field filled with spaces. This must
    // come after all other fields are written and before the sum, or readers would reject the
    // header.
    std::memset(header.data() + 148, ' ', 8);
    unsigned sum = 0;
    // Bytes are summed as unsigned values; with a signed `char`, a name outside ASCII would lower
    // the sum.
    for (unsigned char c : header) sum += c;
    // Writes six digits and a zero byte. The eighth byte keeps the space from the fill above,
    // which is the customary form of this field.
    std::snprintf(header.data() + 148, 8, "%06o", sum);
    std::string padded(content);
    // Rounds up to whole blocks: 10 bytes become (10 + 511) / 512 * 512 = 512, 512 bytes stay 512,
    // and an entry without content gets no block at all.
    padded.resize((content.size() + 511) / 512 * 512, '\0');
    return header + padded;
}

std::string gzip(const std::string& bytes) {
    // The stream is finished in one call, so the buffer must hold the worst case. `compressBound`
    // reckons with zlib's short wrapper, and the extra 64 bytes leave room for gzip's longer
    // header and trailer.
    uLongf size = compressBound(bytes.size()) + 64;
    std::string out(size, '\0');
    z_stream stream{};
    // Window bits of 15 select the largest window, and adding 16 makes zlib write a gzip wrapper
    // in place of its own.
    deflateInit2(&stream, 6, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY);
    // zlib declares the input pointer as non-const by default but does not write through it, so
    // the cast leaves `bytes` unchanged.
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
    stream.avail_in = static_cast<uInt>(bytes.size());
    stream.next_out = reinterpret_cast<Bytef*>(out.data());
    stream.avail_out = static_cast<uInt>(out.size());
    // `Z_STREAM_END` means that the whole input was taken and the trailer written; any other
    // answer would leave an unfinished stream.
    EXPECT_EQ(deflate(&stream, Z_FINISH), Z_STREAM_END);
    // Drops the unused rest of the buffer, which would otherwise follow the gzip data as zero
    // bytes.
    out.resize(stream.total_out);
    deflateEnd(&stream);
    return out;
}

// Two empty 512-byte blocks mark the end of a tar archive. With no entries the result is still a
// well-formed archive, which is what the "empty" case relies on.
std::string tarball(const std::string& entries) {
    return gzip(entries + std::string(1024, '\0'));
}

// The least that `install_package` accepts: a folder and an executable bin/quenfall. A package
// without that program is refused, as a later test shows.
std::string program_entries() {
    return tar_entry("bin/", '5', "", "", 0755) +
           tar_entry("bin/quenfall", '0', "#!/bin/sh\n", "", 0755);
}

// The other tests build their archives with `tar_entry`. This one reads the shipped package, so
// that a mistake shared by the helper and the unpacker cannot go unnoticed.
TEST(UpdatePackage, UnpacksARealTarballWithItsModes) {
    TempDir dir;
    auto fd = open_read(fixtures / "package.tar.gz");
    auto unpacked = update::unpack_package(fd.get(), dir / "out");
    ASSERT_TRUE(unpacked) << unpacked.error();
    EXPECT_EQ(read_file(dir / "out/bin/quenfall"), "#!/bin/sh\necho new\n");
    EXPECT_EQ(read_file(dir / "out/share/readme.txt"), "notes\n");
    struct stat info {};
    ASSERT_EQ(::stat((dir / "out/bin/quenfall").c_str(), &info), 0);
    // `st_mode` also holds the file type, so the mask leaves just the permission bits to compare.
    EXPECT_EQ(info.st_mode & 0777, 0755u);
    ASSERT_EQ(::stat((dir / "out/share/readme.txt").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0644u);
}

TEST(UpdatePackage, RefusesHostileEntriesAndLeavesNothingBehind) {
    std::string content = "escaped\n";
    // Not among the refused cases: such an entry is accepted but loses the bit, which the end of
    // this test checks.
    std::string setuid = tar_entry("bin/tool", '0', "x", "", 04755);
    struct Case {
        const char* what;
        std::string bytes;
        const char* error;
    };
    // Hostile entries come both before and after the good ones. When they come after, files have
    // already been unpacked by the time of the refusal and must be taken away again. The truncated
    // package is cut at 40 bytes, past the ten-byte gzip header, so it is reported as damaged and
    // not as some other format.
    for (const Case& c : {
             Case{"parent path", tarball(program_entries() + tar_entry("../x", '0', content)),
                  "the package holds a path that leaves its folder, ../x."},
             Case{"parent inside path",
                  tarball(tar_entry("bin/../../x", '0', content) + program_entries()),
                  "the package holds a path that leaves its folder, bin/../../x."},
             Case{"absolute path", tarball(program_entries() + tar_entry("/tmp/x", '0', content)),
                  "the package holds an absolute path, /tmp/x."},
             Case{"symbolic link",
                  tarball(tar_entry("x", '2', "", "/etc/passwd") + program_entries()),
                  "the package holds a link, x."},
             Case{"hard link", tarball(program_entries() + tar_entry("y", '1', "", "bin/quenfall")),
                  "the package holds a link, y."},
             Case{"character device", tarball(program_entries() + tar_entry("null", '3')),
                  "the package holds a device or pipe, null."},
             Case{"block device", tarball(program_entries() + tar_entry("disk", '4')),
                  "the package holds a device or pipe, disk."},
             Case{"pipe", tarball(program_entries() + tar_entry("fifo", '6')),
                  "the package holds a device or pipe, fifo."},
             Case{"extended header",
                  tarball(tar_entry("pax", 'x', "30 path=../../../../tmp/x\n") + program_entries()),
                  "the package holds an entry of an unknown kind, pax."},
             Case{"one path twice",
                  tarball(program_entries() + tar_entry("bin/quenfall", '0', "again")),
                  "the package holds one path twice."},
             Case{"truncated", tarball(program_entries()).substr(0, 40), "the package is damaged."},
             // A whole, valid tar file that only lacks gzip's compression.
             Case{"not gzip", program_entries() + std::string(1024, '\0'),
                  "the package is not a gzip file."},
             Case{"empty", tarball(""), "the package is empty."},
         }) {
        // A new folder for each case, so that nothing left by one can hide or cause a failure in
        // the next.
        TempDir dir;
        write_file(dir / "package.tar.gz", c.bytes);
        auto fd = open_read(dir / "package.tar.gz");
        fs::create_directories(dir / "a/b");
        auto unpacked = update::unpack_package(fd.get(), dir / "a/b/out");
        ASSERT_FALSE(unpacked) << c.what;
        // The common start of the message is added here, so the table holds only the reason.
        EXPECT_EQ(unpacked.error(), std::string("Unable to install the update: ") + c.error)
            << c.what;
        // The whole target folder must be gone, not just the refused entry; a half-unpacked
        // version must not be mistaken for a complete one.
        EXPECT_FALSE(fs::exists(dir / "a/b/out")) << c.what;
        EXPECT_FALSE(fs::exists(dir / "a/x")) << c.what;
        EXPECT_FALSE(fs::exists(dir / "x")) << c.what;
    }
    // A set-user-ID bit never survives unpacking.
    TempDir dir;
    write_file(dir / "p.tar.gz", tarball(program_entries() + setuid));
    auto fd = open_read(dir / "p.tar.gz");
    ASSERT_TRUE(update::unpack_package(fd.get(), dir / "out"));
    struct stat info {};
    ASSERT_EQ(::stat((dir / "out/bin/tool").c_str(), &info), 0);
    // The mask is 07777 and not 0777, as the narrower one would hide the very bits in question:
    // 04755 has to become 0755.
    EXPECT_EQ(info.st_mode & 07777, 0755u);
}

// `install_package` unpacks into a folder named after the version and then points the `current`
// link at it. The test follows a first install, an upgrade and a second install of the same
// version in one app folder.
TEST(UpdatePackage, InstallsVersionsAndSwitchesTheCurrentLink) {
    TempDir dir;
    fs::path app = dir / "app";
    write_file(dir / "one.tar.gz", tarball(program_entries()));
    // The marker file tells the two packages apart, since their program is the same.
    write_file(dir / "two.tar.gz",
               tarball(program_entries() + tar_entry("share/marker", '0', "two")));
    auto one = open_read(dir / "one.tar.gz");
    auto two = open_read(dir / "two.tar.gz");

    // The app folder does not exist yet; the first install has to create it.
    auto first = update::install_package(one.get(), app, "0.1.108");
    ASSERT_TRUE(first) << first.error();
    EXPECT_EQ(*first, app / "0.1.108/bin/quenfall");
    // The link holds the bare folder name and no absolute path, so it stays right if the app
    // folder is moved.
    EXPECT_EQ(fs::read_symlink(app / "current"), "0.1.108");
    EXPECT_EQ(update::installed_version(app / "current/bin/quenfall", app), "0.1.108");

    auto second = update::install_package(two.get(), app, "0.1.109");
    ASSERT_TRUE(second) << second.error();
    EXPECT_EQ(fs::read_symlink(app / "current"), "0.1.109");
    EXPECT_EQ(read_file(app / "current/share/marker"), "two");
    // An upgrade leaves the earlier version in place, which is what makes going back to it
    // possible.
    EXPECT_TRUE(fs::exists(app / "0.1.108/bin/quenfall"));

    // The same version again replaces its folder only once the new copy is complete.
    auto again = update::install_package(one.get(), app, "0.1.109");
    ASSERT_TRUE(again) << again.error();
    // Package one has no marker, so its absence shows that the folder was replaced and not merged
    // with the old one. The same descriptor was already read to its end once, so an install must
    // not depend on where the last reading stopped.
    EXPECT_FALSE(fs::exists(app / "0.1.109/share/marker"));
    // The exact list also proves that no working folder was left beside the versions.
    EXPECT_EQ(test::list_names(app), (std::vector<std::string>{"0.1.108", "0.1.109", "current"}));
}

// The steps that `install_package` takes together are used one by one here: `unpack_version`, then
// `switch_current`, then `remove_versions_except`.
TEST(UpdatePackage, UnpacksWithoutSwitchingAndKeepsOnlyTheNamedVersions) {
    TempDir dir;
    fs::path app = dir / "app";
    write_file(dir / "one.tar.gz", tarball(program_entries()));
    auto one = open_read(dir / "one.tar.gz");
    // Both installs use one package. The version comes from the argument and is not read from the
    // content.
    ASSERT_TRUE(update::install_package(one.get(), app, "0.1.107"));
    ASSERT_TRUE(update::install_package(one.get(), app, "0.1.108"));

    // Unpacked, but `current` stays until the new version has shown its window.
    auto unpacked = update::unpack_version(one.get(), app, "0.1.109");
    ASSERT_TRUE(unpacked) << unpacked.error();
    EXPECT_EQ(unpacked->executable, app / "0.1.109/bin/quenfall");
    // There was no folder of this version before, so no earlier copy was moved aside.
    EXPECT_FALSE(unpacked->replaced);
    EXPECT_EQ(fs::read_symlink(app / "current"), "0.1.108");
    // A version folder of this name would clash with the link, so the name is refused.
    EXPECT_FALSE(update::unpack_version(one.get(), app, "current"));

    ASSERT_TRUE(update::switch_current(app, "0.1.109"));
    EXPECT_EQ(fs::read_symlink(app / "current"), "0.1.109");
    // Looks like what an unpacking that was cut off leaves behind. Cleaning up must remove it
    // although it is not a version folder.
    fs::create_directories(app / ".unpacking-0.1.110-abc/bin");
    // Version 0.1.107 goes because it is not named, while the `current` link stays although it is
    // not named either.
    update::remove_versions_except(app, {"0.1.109", "0.1.108"});
    EXPECT_EQ(test::list_names(app), (std::vector<std::string>{"0.1.108", "0.1.109", "current"}));

    // Downloads never installed go; anything else in the folder stays.
    fs::path updates = dir / "updates";
    fs::create_directories(updates);
    write_file(updates / "0.1.110.tar.gz", "x");
    write_file(updates / "0.1.111.tar.gz.part", "x");
    write_file(updates / "notes.txt", "x");
    update::remove_downloads(updates);
    EXPECT_EQ(test::list_names(updates), (std::vector<std::string>{"notes.txt"}));
    // A folder that does not exist is nothing to clean up; an exception thrown here would fail the
    // test.
    update::remove_downloads(dir / "missing");
}

TEST(UpdatePackage, ACopyOfTheCurrentVersionIsKeptOrRolledBackWithoutLeavingCurrentEmpty) {
    TempDir dir;
    fs::path app = dir / "app";
    write_file(dir / "old.tar.gz", tarball(program_entries() + tar_entry("share/marker", '0', "old")));
    write_file(dir / "new.tar.gz", tarball(program_entries() + tar_entry("share/marker", '0', "new")));
    auto old_package = open_read(dir / "old.tar.gz");
    auto new_package = open_read(dir / "new.tar.gz");
    // What the app folder must hold after either outcome: one copy of the version and the link,
    // with no copy still set aside.
    const std::vector<std::string> settled{"0.1.109", "current"};

    // `current` names the version offered again; its new copy fails and is rolled back.
    ASSERT_TRUE(update::install_package(old_package.get(), app, "0.1.109"));
    auto failing = update::unpack_version(new_package.get(), app, "0.1.109");
    ASSERT_TRUE(failing) << failing.error();
    // The folder existed already, so its earlier copy was moved aside and can be brought back.
    // Each unpacking has to be closed with `roll_back_version` or `keep_version`.
    ASSERT_TRUE(failing->replaced);
    // The link names the version and not a particular copy, so the new copy is in use through
    // `current` at once, before it is decided whether it stays.
    EXPECT_EQ(read_file(app / "current/share/marker"), "new");
    update::roll_back_version(*failing);
    EXPECT_EQ(fs::read_symlink(app / "current"), "0.1.109");
    EXPECT_EQ(read_file(app / "current/share/marker"), "old");
    EXPECT_EQ(test::list_names(app), settled);

    // The same, kept: the earlier copy goes.
    auto kept = update::unpack_version(new_package.get(), app, "0.1.109");
    ASSERT_TRUE(kept) << kept.error();
    update::keep_version(*kept);
    EXPECT_EQ(read_file(app / "current/share/marker"), "new");
    EXPECT_EQ(test::list_names(app), settled);

    // A version that was not there before leaves nothing when rolled back.
    auto other = update::unpack_version(old_package.get(), app, "0.1.110");
    ASSERT_TRUE(other) << other.error();
    update::roll_back_version(*other);
    EXPECT_EQ(test::list_names(app), settled);
}

TEST(UpdatePackage, ARefusedPackageLeavesTheInstalledVersionUntouched) {
    TempDir dir;
    fs::path app = dir / "app";
    write_file(dir / "good.tar.gz", tarball(program_entries()));
    auto good = open_read(dir / "good.tar.gz");
    ASSERT_TRUE(update::install_package(good.get(), app, "0.1.108"));

    struct Case {
        const char* what;
        std::string bytes;
        std::string version;
    };
    // The third case offers a bad package for the very version that is installed, so the check has
    // to finish before the folder is replaced. In the last case the package is good, but the
    // version as a path would lead out of the app folder.
    for (const Case& c : {
             Case{"link", tarball(program_entries() + tar_entry("l", '2', "", "/")), "0.1.109"},
             Case{"no program", tarball(tar_entry("share/x", '0', "x")), "0.1.109"},
             Case{"link over the installed version",
                  tarball(program_entries() + tar_entry("l", '2', "", "/")), "0.1.108"},
             Case{"version that is no folder name", tarball(program_entries()), "../0.1.109"},
         }) {
        write_file(dir / "bad.tar.gz", c.bytes);
        auto bad = open_read(dir / "bad.tar.gz");
        EXPECT_FALSE(update::install_package(bad.get(), app, c.version)) << c.what;
        EXPECT_EQ(fs::read_symlink(app / "current"), "0.1.108") << c.what;
        // The content is read as well, since a folder with the right name could hold a
        // half-replaced program.
        EXPECT_EQ(read_file(app / "0.1.108/bin/quenfall"), "#!/bin/sh\n") << c.what;
        EXPECT_EQ(test::list_names(app), (std::vector<std::string>{"0.1.108", "current"}))
            << c.what;
    }
}

TEST(UpdatePackage, KnowsWhetherTheProgramRunsFromAnInstalledVersion) {
    TempDir dir;
    fs::path app = dir / "app";
    fs::create_directories(app / "0.1.108/bin");
    fs::create_directories(dir / "build/bin");
    write_file(app / "0.1.108/bin/quenfall", "");
    write_file(app / "0.1.108/bin/other", "");
    write_file(dir / "build/bin/quenfall", "");
    fs::create_directory_symlink("0.1.108", app / "current");

    // A program counts as installed only as bin/quenfall of a version folder. The link is resolved
    // first, so a start through `current` gives the version's number and not the name of the link.
    EXPECT_EQ(update::installed_version(app / "0.1.108/bin/quenfall", app), "0.1.108");
    EXPECT_EQ(update::installed_version(app / "current/bin/quenfall", app), "0.1.108");
    EXPECT_FALSE(update::installed_version(app / "0.1.108/bin/other", app));
    EXPECT_FALSE(update::installed_version(dir / "build/bin/quenfall", app));
    // An app folder that does not exist means "not installed" and is no error.
    EXPECT_FALSE(update::installed_version(app / "0.1.108/bin/quenfall", dir / "missing"));
}

TEST(UpdatePackage, MakesTheDownloadFolderPrivate) {
    TempDir dir;
    // The parent folder is missing too and has to be created along with it.
    ASSERT_TRUE(update::ensure_private_folder(dir / "a/updates"));
    struct stat info {};
    // `lstat` looks at the path itself, so a link put in place of the folder would not pass for
    // one.
    ASSERT_EQ(::lstat((dir / "a/updates").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);

    // The mode is set in a separate step because the umask would reduce one given at creation. A
    // folder that already exists and is open to others must be narrowed to 0700, not merely
    // accepted.
    fs::create_directory(dir / "open");
    ::chmod((dir / "open").c_str(), 0777);
    ASSERT_TRUE(update::ensure_private_folder(dir / "open"));
    ASSERT_EQ(::lstat((dir / "open").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);

    // The link leads to a folder that is private by now, so it is refused for being a link and not
    // for its target's mode.
    fs::create_directory_symlink(dir / "open", dir / "link");
    auto linked = update::ensure_private_folder(dir / "link");
    ASSERT_FALSE(linked);
    EXPECT_EQ(linked.error(), "The update folder is not a private folder of this user.");
}

// A stand-in for a new version: a shell script run as the executable.
fs::path script(const TempDir& dir, const std::string& name, const std::string& body) {
    // In the script `$0` is this path, which lets a body write what it saw to a file beside
    // itself, such as new-version.fd.
    fs::path path = dir / name;
    write_file(path, "#!/bin/sh\n" + body);
    ::chmod(path.c_str(), 0755);
    return path;
}

bool running(pid_t pid) {
    // Signal 0 delivers nothing and just asks whether the process exists. An ended child that has
    // not been waited for still exists, so `false` after `end_new_version` also shows that it was
    // reaped.
    return ::kill(pid, 0) == 0;
}

// Follows a hand-over from the old program's side: `start_new_version`, then `wait_for_report`,
// then `stays_up` for a program that reported, and `end_new_version` at the end. A program can
// report (ready), end without reporting (ended) or do neither before the limit (silent).
TEST(UpdateHandOver, OnlyAReportedReadyLineThatStaysUpHandsOver) {
    TempDir dir;
    using std::chrono::milliseconds;
    struct Case {
        const char* what;
        std::string body;
        milliseconds limit;
        update::Report expected;
        bool stays = false;  // after a ready line: still running 500 ms later
    };
    // The scripts write to descriptor 3, where the new version gets its end of the report pipe.
    // The limit of 20 seconds is just an upper bound, as the wait ends with the report or the
    // program; only the silent case uses its full 300 ms. `exec sleep` replaces the shell, so the
    // started process is the one that sleeps.
    for (const Case& c : {
             Case{"reports, then keeps running",
                  "echo \"$QUENFALL_UPDATE_REPORT_FD ${QUENFALL_TEST_DROPPED-unset}\" > \"$0.fd\"\n"
                  "printf 'ready\\n' >&3\nexec sleep 30\n",
                  milliseconds(20000), update::Report::ready, true},
             // A release that shows its workspace and then fails is no working program.
             Case{"reports, then exits", "printf 'ready\\n' >&3\nsleep 0.1\nexit 0\n",
                  milliseconds(20000), update::Report::ready, false},
             Case{"reports, then crashes", "printf 'ready\\n' >&3\nkill -SEGV $$\n",
                  milliseconds(20000), update::Report::ready, false},
             Case{"exits at once", "exit 0\n", milliseconds(20000), update::Report::ended},
             Case{"crashes", "kill -SEGV $$\n", milliseconds(20000), update::Report::ended},
             Case{"writes something else, then exits", "echo started >&3\n", milliseconds(20000),
                  update::Report::ended},
             // A helper that inherited the pipe does not hide that the program ended.
             Case{"exits, leaving a helper", "sleep 30 &\nexit 0\n", milliseconds(20000),
                  update::Report::ended},
             Case{"stays silent", "exec sleep 30\n", milliseconds(300), update::Report::silent},
         }) {
        fs::path program = script(dir, "new-version", c.body);
        ::setenv("QUENFALL_TEST_DROPPED", "1", 1);
        // The second argument names variables that the new version must not inherit. This one is
        // set only around the start, and the script prints "unset" when it is missing.
        auto started = update::start_new_version(program, {"QUENFALL_TEST_DROPPED"});
        ::unsetenv("QUENFALL_TEST_DROPPED");
        ASSERT_TRUE(started) << c.what << ": " << started.error();
        EXPECT_EQ(update::wait_for_report(*started, c.limit), c.expected) << c.what;
        // Staying up is asked only after a ready line; the other outcomes have already settled
        // that the version failed.
        if (c.expected == update::Report::ready) {
            EXPECT_EQ(update::stays_up(*started, milliseconds(500)), c.stays) << c.what;
        }
        if (c.stays) {
            // The script writes this file before its ready line, so it is complete by now.
            EXPECT_EQ(read_file(dir / "new-version.fd"), "3 unset\n");
            // Its own session, so that signals to this program's group miss it.
            EXPECT_EQ(::getsid(started->pid), started->pid);
        }
        // Called even where the program has already ended by itself, because the child still has
        // to be waited for.
        update::end_new_version(started->pid);
        EXPECT_FALSE(running(started->pid)) << c.what;
    }
}

TEST(UpdateHandOver, ADamagedOrMissingProgramIsNotStarted) {
    // glib's spawn would run a damaged file through /bin/sh; posix_spawn refuses it.
    TempDir dir;
    fs::path damaged = dir / "damaged";
    // The literal is split after \x7f because the E that follows is a hex digit and would be read
    // as part of the escape. The length of 14 covers four bytes of magic, three more header bytes
    // and the seven of "garbage".
    write_file(damaged, std::string("\x7f"
                                    "ELF\x02\x01\x01garbage",
                                    14));
    ::chmod(damaged.c_str(), 0755);
    struct Case {
        fs::path program;
        std::string error;
    };
    // A start that fails is reported at once as a text with the system's reason, and does not
    // surface later as a version that ended.
    for (const Case& c :
         {Case{damaged, "The new version could not be started: Exec format error (os error 8)"},
          Case{dir / "missing",
               "The new version could not be started: No such file or directory (os error 2)"}}) {
        auto started = update::start_new_version(c.program);
        ASSERT_FALSE(started) << c.program;
        EXPECT_EQ(started.error(), c.error);
    }
}

TEST(UpdateHandOver, TheNewVersionTakesItsReportDescriptorAndReportsOnce) {
    int ends[2];
    ASSERT_EQ(::pipe(ends), 0);
    ::setenv(update::report_fd_variable, std::to_string(ends[1]).c_str(), 1);
    // Taking the descriptor also removes the variable and sets close-on-exec, so programs started
    // later learn neither its number nor inherit it. The pipe was made without that flag, so
    // finding it set is the work of this call.
    int fd = update::take_report_fd();
    EXPECT_EQ(fd, ends[1]);
    EXPECT_EQ(std::getenv(update::report_fd_variable), nullptr);
    EXPECT_EQ(::fcntl(fd, F_GETFD) & FD_CLOEXEC, FD_CLOEXEC);
    update::report_ready(fd);
    char buffer[16] = {};
    // Six bytes are the five letters of "ready" and the line break. The buffer starts out zeroed,
    // which ends the text read into it.
    EXPECT_EQ(::read(ends[0], buffer, sizeof buffer), 6);
    EXPECT_EQ(std::string(buffer), "ready\n");
    EXPECT_EQ(::read(ends[0], buffer, sizeof buffer), 0);  // closed after the line
    ::close(ends[0]);

    // The old program gone: reporting must not end this one through SIGPIPE.
    ASSERT_EQ(::pipe(ends), 0);
    ::close(ends[0]);
    // With no reader left, a write raises SIGPIPE, which ends a process by default. Getting past
    // this line is the check.
    update::report_ready(ends[1]);

    // The lock's descriptor is taken the same way.
    for (auto [variable, take] :
         {std::pair{update::report_fd_variable, &update::take_report_fd},
          std::pair{update::instance_lock_variable, &update::take_instance_lock_fd}}) {
        // Descriptor 1 is a valid number but belongs to standard output, so it must not be taken
        // over. "3x" shows that the whole text has to be a number, not just its start.
        for (const char* bad : {"", "x", "1", "3x"}) {
            ::setenv(variable, bad, 1);
            EXPECT_EQ(take(), -1) << variable << "=" << bad;
        }
        ::unsetenv(variable);
        EXPECT_EQ(take(), -1) << variable;
    }
}

// A new version waits for the old program to end before it answers later starts; the
// old program may be gone before the new version looks, and its id taken by another.
TEST(UpdateHandOver, TheNewVersionIsToldWhichProgramItWaitsFor) {
    TempDir dir;
    const auto own_start = update::process_start_time(::getpid());
    ASSERT_TRUE(own_start);
    // The program is named by process id and start time, separated by a space. The id alone would
    // not do, as the system gives it out again.
    const std::string own = std::to_string(::getpid()) + " " + std::to_string(*own_start);
    fs::path program = script(dir, "new-version",
                              "echo \"$QUENFALL_UPDATE_OLD_PROGRAM\" > \"$0.old\"\n"
                              "printf 'ready\\n' >&3\nexec sleep 30\n");
    // A name this program was given itself is not passed on.
    ::setenv(update::old_program_variable, "1 1", 1);
    auto started = update::start_new_version(program);
    ::unsetenv(update::old_program_variable);
    ASSERT_TRUE(started) << started.error();
    ASSERT_EQ(update::wait_for_report(*started, std::chrono::milliseconds(20000)),
              update::Report::ready);
    // The file must hold this process's own id and start time and not the "1 1" set above: a value
    // that was inherited is replaced.
    EXPECT_EQ(read_file(dir / "new-version.old"), own + "\n");
    update::end_new_version(started->pid);

    // Sets the variable and takes it at once. The variable must be gone afterwards even when its
    // value was malformed, or child processes would inherit it.
    auto take = [](const std::string& value) {
        ::setenv(update::old_program_variable, value.c_str(), 1);
        auto taken = update::take_old_program();
        EXPECT_EQ(std::getenv(update::old_program_variable), nullptr) << value;
        return taken;
    };
    // The descriptor becomes readable when its process ends, as a pidfd does. The zero timeout
    // makes this a look and not a wait.
    auto ended = [](const support::UniqueFd& fd) {
        pollfd watched{fd.get(), POLLIN, 0};
        return ::poll(&watched, 1, 0) == 1;
    };
    // There are three answers: none when no program is named properly, a valid descriptor while
    // the named program runs, and an invalid descriptor when it has already ended, so that there
    // is nothing to wait for.
    EXPECT_FALSE(update::take_old_program());
    for (const char* malformed : {"", "x", "12", "12 ", "12 x", "0 5", "-1 5", "12 5 6", " 12 5"})
        EXPECT_FALSE(take(malformed)) << malformed;

    // The child stands in for the old program; it sleeps in `pause` until it is killed below.
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::pause();
        ::_exit(0);
    }
    const auto child_start = update::process_start_time(child);
    ASSERT_TRUE(child_start);
    const std::string named = std::to_string(child) + " " + std::to_string(*child_start);
    // Its id now names a process that started at another time: the old program has ended.
    auto reused = take(std::to_string(child) + " " + std::to_string(*child_start + 1));
    ASSERT_TRUE(reused);
    EXPECT_FALSE(reused->valid());
    auto running_old = take(named);
    ASSERT_TRUE(running_old);
    ASSERT_TRUE(running_old->valid());
    EXPECT_FALSE(ended(*running_old));
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    // The descriptor was taken while the child ran and still stands for that process, even though
    // its id has been released by now.
    EXPECT_TRUE(ended(*running_old));
    auto gone = take(named);
    ASSERT_TRUE(gone);
    EXPECT_FALSE(gone->valid());
}

// Whether a lock on `path` is held by anyone but a new descriptor of this process.
bool locked_elsewhere(const fs::path& path) {
    // An flock lock belongs to the open file and not to the process. A newly opened file therefore
    // conflicts even with a lock held through another descriptor of this same process. If the lock
    // is granted, it goes again when `other` is closed on return.
    support::UniqueFd other(::open(path.c_str(), O_RDWR | O_CLOEXEC));
    return ::flock(other.get(), LOCK_EX | LOCK_NB) != 0;
}

TEST(UpdateHandOver, TheInstanceLockGoesWithTheNewVersion) {
    TempDir dir;
    fs::path lock_path = dir / "instance.lock";
    // The script prints the number of the lock descriptor, the file behind it and what is behind
    // descriptor 3, in that order.
    fs::path program = script(dir, "new-version",
                              "fd=$QUENFALL_INSTANCE_LOCK_FD\n"
                              "echo \"$fd $(readlink /proc/$$/fd/$fd) $(readlink /proc/$$/fd/3)\" "
                              "> \"$0.fd\"\nprintf 'ready\\n' >&3\nexec sleep 30\n");
    // The program takes its lock first, so it holds it as descriptor 3: the number the
    // report pipe has in the new version.
    support::UniqueFd saved(::fcntl(3, F_DUPFD_CLOEXEC, 10));
    {
        // The block closes the first descriptor, so that 3 is this program's only one for the lock
        // file.
        support::UniqueFd opened(::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
        // Run outside ctest, descriptor 3 may be free and the lock opened as it.
        if (opened.get() == 3)
            (void)opened.release();
        else
            ASSERT_EQ(::dup3(opened.get(), 3, O_CLOEXEC), 3);
    }
    ASSERT_EQ(::flock(3, LOCK_EX | LOCK_NB), 0);
    auto started = update::start_new_version(program, {}, 3);
    ::close(3);
    if (saved.valid()) ::dup3(saved.get(), 3, O_CLOEXEC);
    ASSERT_TRUE(started) << started.error();
    ASSERT_EQ(update::wait_for_report(*started, std::chrono::milliseconds(20000)),
              update::Report::ready);
    std::string seen = read_file(dir / "new-version.fd");
    // The lock was 3 here and has to be 4 there, because 3 is taken by the report pipe; the start
    // must move the lock before the pipe overwrites it.
    EXPECT_TRUE(seen.starts_with("4 " + lock_path.string() + " pipe:")) << seen;
    // This program has let go of its copy: the new version holds the lock on its own.
    EXPECT_TRUE(locked_elsewhere(lock_path));
    update::end_new_version(started->pid);
    EXPECT_FALSE(locked_elsewhere(lock_path));

    // A program that runs another version in its place keeps the lock held across.
    fs::path other = script(dir, "previous-version",
                            "fd=$QUENFALL_INSTANCE_LOCK_FD\n"
                            "echo \"$(readlink /proc/$$/fd/$fd)\" > \"$0.fd\"\n"
                            "flock -n \"" +
                                lock_path.string() + "\" true || echo held >> \"$0.fd\"\n");
    // On success `run_instead` does not come back, as the other program takes over the process. It
    // is therefore tried in a child.
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Opened close-on-exec, so the lock reaches the script only if `run_instead` hands it over
        // on purpose.
        int lock = ::open(lock_path.c_str(), O_RDWR | O_CLOEXEC);
        // The exit codes tell the failures apart: 10 for the lock, 11 when `run_instead` came
        // back. The script itself ends with 0.
        if (lock < 0 || ::flock(lock, LOCK_EX) != 0) ::_exit(10);
        update::run_instead(other, lock);
        ::_exit(11);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_EQ(read_file(dir / "previous-version.fd"), lock_path.string() + "\nheld\n");
    // When the program cannot be run, the call returns the reason and this process goes on. Here
    // -1 stands for no lock to pass on.
    EXPECT_EQ(update::run_instead(dir / "missing", -1), "No such file or directory (os error 2)");
}

// An installed version as the updater lays it out, its program a script that names it.
void install_version(const fs::path& app, const std::string& version,
                     const std::string& copy = "") {
    fs::create_directories(app / version / "bin");
    // The second line of the script names the version and, through `copy`, tells two copies of the
    // same version apart.
    write_file(app / version / "bin/quenfall", "#!/bin/sh\n# " + version + copy + "\n");
    ::chmod((app / version / "bin/quenfall").c_str(), 0755);
}

void point_current(const fs::path& app, const std::string& version) {
    ASSERT_TRUE(update::switch_current(app, version));
}

constexpr const char* stopped_notice =
    "Quenfall 0.1.109 stopped unexpectedly, so the previous version is back in use.";

// `settle_versions` answers the program to run in place of the one that started, or none when the
// start may go on. Here the first call gives up the new version, and the second runs as the
// previous version it named.
TEST(UpdateTrial, AStartThatFindsTheTrialStillOpenGoesBackToThePreviousVersion) {
    TempDir dir;
    fs::path app = dir / "app", updates = dir / "updates";
    install_version(app, "0.1.108");
    install_version(app, "0.1.109");
    // The old program recorded the trial, then pointed `current` at the new version,
    // whose session ended before it proved itself: nothing confirmed the trial.
    ASSERT_TRUE(update::begin_trial(updates, "0.1.109", "0.1.108"));
    point_current(app, "0.1.109");

    // The launcher `current` names is the new version's own program.
    EXPECT_EQ(update::settle_versions(app, updates, app / "current/bin/quenfall"),
              app / "0.1.108/bin/quenfall");
    EXPECT_EQ(fs::read_symlink(app / "current"), "0.1.108");
    // The previous version, started in its place, clears the one given up away, and the
    // page hears of it once.
    EXPECT_EQ(update::settle_versions(app, updates, app / "0.1.108/bin/quenfall"), std::nullopt);
    // The failed version is removed in the second call and not in the first, which was still made
    // by that version's own program.
    EXPECT_EQ(test::list_names(app), (std::vector<std::string>{"0.1.108", "current"}));
    EXPECT_EQ(update::take_fallback_notice(updates), stopped_notice);
    EXPECT_EQ(update::take_fallback_notice(updates), std::nullopt);
    // With the trial closed and the notice taken, a later start finds nothing left to settle.
    EXPECT_EQ(update::settle_versions(app, updates, app / "current/bin/quenfall"), std::nullopt);
    EXPECT_EQ(fs::read_symlink(app / "current"), "0.1.108");
}

// In all these cases the start simply goes on, so they differ in what happens to the versions and
// to the trial's record. It is closed when the new version is proven, when the earlier one is
// gone, or when `current` does not name the version on trial; it stays open otherwise.
TEST(UpdateTrial, AStartRunsTheVersionItFindsWhenTheTrialIsProvenOrNotItsOwn) {
    struct Case {
        const char* what;
        const char* pointed_back;  // `current` names this version again (the switch never came)
        bool previous_gone;        // the version it replaced was removed
        const char* confirmed_by;  // the version whose session then ended normally
        const char* executable;    // relative to the test's folder
        const char* current;
        std::vector<std::string> versions;
        bool trial_left;
    };
    const std::vector<std::string> both{"0.1.108", "0.1.109", "current"};
    const std::vector<std::string> newer{"0.1.109", "current"};
    for (const Case& c : {
             // The new version closed normally, or stayed up for the trial's time.
             Case{"proven", nullptr, false, "0.1.109", "app/current/bin/quenfall", "0.1.109", newer,
                  false},
             // Only the version on trial proves it.
             Case{"a session of another version", nullptr, false, "0.1.108",
                  "app/0.1.108/bin/quenfall", "0.1.109", both, true},
             Case{"nothing to go back to", nullptr, true, nullptr, "app/current/bin/quenfall",
                  "0.1.109", newer, false},
             // The old program was cut off between recording the trial and switching,
             // while the new version ran on, and may have closed normally since.
             Case{"current never named it", "0.1.108", false, nullptr, "app/current/bin/quenfall",
                  "0.1.108", both, false},
             Case{"current never named it, and the new version closed normally", "0.1.108", false,
                  "0.1.109", "app/current/bin/quenfall", "0.1.108", both, false},
             Case{"a program outside the versioned folder", nullptr, false, nullptr,
                  "build/quenfall", "0.1.109", both, true},
         }) {
        TempDir dir;
        fs::path app = dir / "app", updates = dir / "updates";
        install_version(app, "0.1.108");
        install_version(app, "0.1.109");
        write_file(dir / "build/quenfall", "#!/bin/sh\n");
        ASSERT_TRUE(update::begin_trial(updates, "0.1.109", "0.1.108"));
        point_current(app, "0.1.109");
        // Putting the link back gives the state of a hand-over that was cut off before its switch.
        if (c.pointed_back) point_current(app, c.pointed_back);
        if (c.previous_gone) fs::remove_all(app / "0.1.108");
        if (c.confirmed_by) update::confirm_trial(app, updates, c.confirmed_by);
        EXPECT_EQ(update::settle_versions(app, updates, dir / c.executable), std::nullopt)
            << c.what;
        EXPECT_EQ(fs::read_symlink(app / "current"), c.current) << c.what;
        EXPECT_EQ(test::list_names(app), c.versions) << c.what;
        EXPECT_EQ(fs::exists(updates / "trial.json"), c.trial_left) << c.what;
        // No version was given up, so there must be no notice, even where the trial was closed
        // without proof.
        EXPECT_EQ(update::take_fallback_notice(updates), std::nullopt) << c.what;
    }
}

// While a version is replaced by a new copy of itself, the earlier copy waits in a `.replaced-`
// folder. The trial's record decides how the next start treats it: with a record the new copy
// stays, without one the earlier copy is put back.
TEST(UpdateTrial, AHandOverCutOffWhileAnEarlierCopyWaitedAsideIsFinishedOrUndone) {
    struct Case {
        const char* what;
        bool decided;       // the old program recorded the trial before it was killed
        bool new_copy;      // the new copy had taken the version's folder
        const char* start;  // the program that starts, relative to the app folder
        std::optional<std::string> instead;
        const char* copy;  // the copy of 0.1.109 that stays
    };
    for (const Case& c : {
             Case{"undecided", false, true, "0.1.108/bin/quenfall", std::nullopt, "old"},
             // The launcher `current` names ran from the copy that was undone.
             Case{"undecided, started from the new copy", false, true, "current/bin/quenfall",
                  "0.1.109/bin/quenfall", "old"},
             // Finished; its trial then goes on as after any hand-over (still open here, as
             // nothing confirmed it, so the version it replaced runs).
             Case{"decided", true, true, "current/bin/quenfall", "0.1.108/bin/quenfall", "new"},
             Case{"cut off between the two moves", false, false, "0.1.108/bin/quenfall",
                  std::nullopt, "old"},
         }) {
        TempDir dir;
        fs::path app = dir / "app", updates = dir / "updates";
        install_version(app, "0.1.108");
        install_version(app, "0.1.109", " old");
        // The link names 0.1.109 throughout. In the last case that folder is missing when the
        // program starts, so the link leads nowhere until the earlier copy is moved back.
        point_current(app, "0.1.109");
        // The earlier copy waits aside, as the installer left it when it was killed.
        fs::rename(app / "0.1.109", app / ".replaced-0.1.109-k3j4h5g6");
        if (c.new_copy) install_version(app, "0.1.109", " new");
        // A leftover from another version's unpacking, which must be cleared away in the same
        // pass.
        fs::create_directories(app / ".unpacking-0.1.110-a1b2c3d4/bin");
        if (c.decided) ASSERT_TRUE(update::begin_trial(updates, "0.1.109", "0.1.108"));

        auto instead = update::settle_versions(app, updates, app / c.start);
        // An answer must name the program by its version folder and not through `current`, because
        // the copy that started may be the one just removed.
        EXPECT_EQ(instead, c.instead ? std::optional(app / *c.instead) : std::nullopt) << c.what;
        EXPECT_EQ(read_file(app / "0.1.109/bin/quenfall"),
                  std::string("#!/bin/sh\n# 0.1.109 ") + c.copy + "\n")
            << c.what;
        // Both hidden folders have to be gone, whichever copy was kept.
        EXPECT_EQ(test::list_names(app),
                  (std::vector<std::string>{"0.1.108", "0.1.109", "current"}))
            << c.what;
    }
}

}  // namespace
}  // namespace quenfall
