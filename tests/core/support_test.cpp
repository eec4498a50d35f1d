#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <thread>

#include "support/base64.hpp"
#include "support/clock.hpp"
#include "support/poisonable.hpp"
#include "support/sha256.hpp"
#include "support/system_error.hpp"
#include "support/unicode.hpp"
#include "support/uuid.hpp"
#include "support/worker_pool.hpp"

namespace quenfall::support {
namespace {

TEST(Uuid, ParsesTheFourFormsInEitherCase) {
    const char* forms[] = {
        "67e5504410b1426f9247bb680e5fe0c8",
        "67e55044-10b1-426f-9247-bb680e5fe0c8",
        "67E55044-10B1-426F-9247-BB680E5FE0C8",
        "{67e55044-10b1-426f-9247-bb680e5fe0c8}",
        "urn:uuid:67e55044-10b1-426f-9247-bb680e5fe0c8",
        "URN:UUID:67E55044-10B1-426F-9247-BB680E5FE0C8",
        "Urn:Uuid:67e55044-10b1-426f-9247-bb680e5fe0c8",
    };
    for (const char* f : forms) {
        auto u = parse_uuid(f);
        ASSERT_TRUE(u) << f << ": " << u.error();
        EXPECT_EQ(format_uuid(*u), "67e55044-10b1-426f-9247-bb680e5fe0c8");
    }
}

TEST(Uuid, DescribesTheFault) {
    const std::pair<const char*, const char*> cases[] = {
        {"", "invalid length: expected length 32 for simple format, found 0"},
        {"abc", "invalid length: expected length 32 for simple format, found 3"},
        {"67e55044-10b1-426f-9247-bb680e5fe0cz",
         "invalid character: expected an optional prefix of `urn:uuid:` followed by "
         "[0-9a-fA-F-], found `z` at 36"},
        {"67e55044-10b1-426f-9247bb680e5fe0c8a", "invalid group count: expected 5, found 4"},
        {"67e5504-410b1-426f-9247-bb680e5fe0c8",
         "invalid group length in group 0: expected 8, found 7"},
        // Only that prefix: another one of the same length is a bad character in the digits.
        {"urn:uuix:67e55044-10b1-426f-9247-bb680e5fe0c8",
         "invalid character: expected an optional prefix of `urn:uuid:` followed by "
         "[0-9a-fA-F-], found `u` at 1"},
    };
    for (const auto& [input, message] : cases) {
        auto u = parse_uuid(input);
        ASSERT_FALSE(u) << input;
        EXPECT_EQ(u.error(), message);
    }
}

TEST(Uuid, NewOnesAreVersion4AndDistinct) {
    std::string a = new_uuid_v4(), b = new_uuid_v4();
    EXPECT_NE(a, b);
    ASSERT_EQ(a.size(), 36u);
    EXPECT_EQ(a[14], '4');
    EXPECT_NE(std::string("89ab").find(a[19]), std::string::npos);
    EXPECT_TRUE(parse_uuid(a));
}

TEST(Base64, EncodesAndDecodesStrictly) {
    const std::pair<std::string, std::string> known[] = {{"", ""},
                                                         {"f", "Zg=="},
                                                         {"fo", "Zm8="},
                                                         {"foo", "Zm9v"},
                                                         {std::string("\xff\x00\x10", 3), "/wAQ"}};
    for (const auto& [bytes, text] : known) {
        EXPECT_EQ(base64_encode(bytes), text);
        auto back = base64_decode(text);
        ASSERT_TRUE(back) << text;
        EXPECT_EQ(*back, bytes);
    }
    for (const char* bad : {"Zg", "Zg=", "Z===", "Zh==", "Zm9=", "Zm 9", "Zm9v\n", "Zm-v", "=Zm9"})
        EXPECT_FALSE(base64_decode(bad)) << bad;
}

TEST(Sha256, MatchesKnownDigests) {
    Sha256 h;
    h.update("a");
    h.update("bc");
    EXPECT_EQ(h.finish_hex(), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    auto empty = sha256("");
    EXPECT_EQ(hex_lower(empty.data(), empty.size()),
              "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
}

TEST(SystemError, NamesTheErrorAndItsNumber) {
    EXPECT_EQ(system_error_text(ENOENT), "No such file or directory (os error 2)");
    EXPECT_EQ(system_error_text(EACCES), "Permission denied (os error 13)");
}

TEST(Unicode, LowerCasesTrimsAndCounts) {
    EXPECT_EQ(to_lower("Notes.MD"), "notes.md");
    EXPECT_EQ(to_lower("ÉCOLE.TXT"), "école.txt");
    EXPECT_EQ(to_lower("\xC4\xB0"), "i\xCC\x87");  // U+0130 lower-cases to two characters
    EXPECT_EQ(trim_white_space("\u3000 \t title \u00a0\n"), "title");
    EXPECT_EQ(trim_white_space(" \u200b "), "\u200b");  // zero width space is not White_Space
    EXPECT_EQ(trim_white_space("   "), "");
    EXPECT_EQ(utf16_length("a\u00e9\U0001F327"), 4u);
    EXPECT_EQ(lossy_utf8("a\xffz\xe2\x82"), "a\uFFFDz\uFFFD");
    EXPECT_TRUE(is_valid_utf8("\u00e9"));
    EXPECT_FALSE(is_valid_utf8("\xed\xa0\x80"));  // an encoded surrogate
    EXPECT_EQ(utf16_to_utf8(utf8_to_utf16("x\U0001F327")), "x\U0001F327");
    EXPECT_EQ(utf16_to_utf8(std::u16string(1, u'\xD83C')), "\uFFFD");
}

TEST(Unicode, ComparesIgnoringOnlyTheCaseOfAsciiLetters) {
    struct Case {
        std::string_view a, b;
        bool equal;
    };
    const Case cases[] = {
        {"STORY", "story", true},
        {".QuenFall", ".quenfall", true},
        {"%2E", "%2e", true},
        {"", "", true},
        {"stor", "story", false},
        {"[", "{", false},                    // 0x20 apart, as case pairs are, but not letters
        {"\u00c9cole", "\u00e9cole", false},  // no folding beyond ASCII
    };
    for (const auto& c : cases)
        EXPECT_EQ(equals_ignoring_ascii_case(c.a, c.b), c.equal) << c.a << " vs " << c.b;
    // Changing the case keeps every other byte, and so the length.
    EXPECT_EQ(ascii_lower("HTTPS://\u00c9[Z]"), "https://\u00c9[z]");
    EXPECT_EQ(ascii_upper("md.\u00e9{a}"), "MD.\u00e9{A}");
}

TEST(Poisonable, AnExceptionInsideMarksTheLockForGood) {
    Poisonable<int> value(1);
    {
        auto g = value.lock();
        ASSERT_TRUE(g);
        **g = 2;
    }
    EXPECT_EQ(**value.lock(), 2);
    try {
        auto g = value.lock();
        **g = 3;
        throw std::runtime_error("inside");
    } catch (const std::runtime_error&) {
    }
    for (int i = 0; i < 2; ++i) {
        auto g = value.lock();
        ASSERT_FALSE(g);
        EXPECT_EQ(g.error(), "poisoned lock: another task failed inside");
    }
}

TEST(Poisonable, ALockTakenWhileUnwindingIsNotPoisonedByThatUnwinding) {
    Poisonable<int> value(0);
    struct TakesLockInDestructor {
        Poisonable<int>& v;
        ~TakesLockInDestructor() { auto g = v.lock(); }
    };
    try {
        TakesLockInDestructor t{value};
        throw std::runtime_error("unrelated");
    } catch (const std::runtime_error&) {
    }
    EXPECT_TRUE(value.lock());
}

TEST(WorkerPool, RunsTasksConcurrentlyEvenWhenOneWaits) {
    std::atomic<bool> released{false};
    std::atomic<int> done{0};
    {
        WorkerPool pool;
        pool.spawn([&] {
            while (!released) std::this_thread::yield();
            ++done;
        });
        // The second task must not wait behind the first.
        pool.spawn([&] {
            released = true;
            ++done;
        });
        pool.wait_idle();
    }
    EXPECT_EQ(done, 2);
}

TEST(Clock, ManualClockMovesOnlyWhenTold) {
    ManualClock manual(5000, 100);
    set_clock(&manual);
    EXPECT_EQ(clock().system_millis(), 5000u);
    EXPECT_EQ(clock().monotonic_millis(), 100u);
    manual.advance_millis(800);
    EXPECT_EQ(clock().system_millis(), 5800u);
    EXPECT_EQ(clock().monotonic_millis(), 900u);
    set_clock(nullptr);
    EXPECT_GT(clock().system_millis(), 1'600'000'000'000u);
}

}  // namespace
}  // namespace quenfall::support
