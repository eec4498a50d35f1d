#include "manuscript_rtf/code_pages.hpp"

#include <unicode/ucnv.h>
#include <unicode/ucnv_cb.h>

#include <unordered_map>

namespace quenfall::manuscript_rtf {
namespace {

struct CodePage {
    std::int32_t number;
    const char* converter;  // ICU's name
};

// The code pages that RTF's character sets stand for.
constexpr CodePage code_pages[] = {
    {437, "ibm-437"},       {850, "ibm-850"},       {874, "windows-874"},   {932, "windows-932"},
    {936, "windows-936"},   {949, "windows-949"},   {950, "windows-950"},   {1250, "windows-1250"},
    {1251, "windows-1251"}, {1252, "windows-1252"}, {1253, "windows-1253"}, {1254, "windows-1254"},
    {1255, "windows-1255"}, {1256, "windows-1256"}, {1257, "windows-1257"}, {1258, "windows-1258"},
    {10000, "macintosh"},
};

struct Charset {
    std::int32_t number;
    std::int32_t code_page;
};

constexpr Charset charsets[] = {
    {0, 1252},   {77, 10000}, {128, 932},  {129, 949},  {134, 936},  {136, 950},
    {161, 1253}, {162, 1254}, {163, 1258}, {177, 1255}, {178, 1256}, {186, 1257},
    {204, 1251}, {222, 874},  {238, 1250}, {254, 437},  {255, 850},
};

// The parser takes a font's code page as known without checking it again.
constexpr bool every_charset_known() {
    for (const Charset& charset : charsets) {
        bool known = false;
        for (const CodePage& page : code_pages) known = known || page.number == charset.code_page;
        if (!known) return false;
    }
    return true;
}
static_assert(every_charset_known());

const char* converter_name(std::int32_t code_page) {
    for (const CodePage& known : code_pages)
        if (known.number == code_page) return known.converter;
    return nullptr;
}

// ICU writes U+001A for some code pages' undefined bytes; text gets U+FFFD throughout.
void write_replacement(const void*, UConverterToUnicodeArgs* args, const char*, std::int32_t,
                       UConverterCallbackReason reason, UErrorCode* error) {
    if (reason > UCNV_IRREGULAR) return;  // reset, close or clone: nothing to write
    *error = U_ZERO_ERROR;
    const UChar replacement = 0xFFFD;
    ucnv_cbToUWriteUChars(args, &replacement, 1, 0, error);
}

}  // namespace

std::int32_t code_page_of_charset(std::int32_t charset) {
    for (const Charset& known : charsets)
        if (known.number == charset) return known.code_page;
    return 0;
}

bool is_known_code_page(std::int32_t code_page) {
    return converter_name(code_page) != nullptr;
}

// One converter per code page met, opened when first needed.
struct ByteDecoder::Converters {
    std::unordered_map<std::int32_t, UConverter*> open;

    ~Converters() {
        for (auto& [code_page, converter] : open) ucnv_close(converter);
    }

    UConverter* get(std::int32_t code_page) {
        auto [it, added] = open.try_emplace(code_page, nullptr);
        if (!added) return it->second;
        UErrorCode error = U_ZERO_ERROR;
        UConverter* converter = ucnv_open(converter_name(code_page), &error);
        if (U_FAILURE(error)) return nullptr;
        ucnv_setToUCallBack(converter, write_replacement, nullptr, nullptr, nullptr, &error);
        it->second = converter;
        return converter;
    }
};

ByteDecoder::ByteDecoder() : converters_(std::make_unique<Converters>()) {}
ByteDecoder::~ByteDecoder() = default;

void ByteDecoder::add(std::uint8_t byte, std::int32_t code_page, std::u16string& out) {
    if (waiting_ && code_page != code_page_) finish(out);
    code_page_ = code_page;
    UConverter* converter = converters_->get(code_page);
    if (!converter) {
        out += u'\uFFFD';
        return;
    }
    const char input = static_cast<char>(byte);
    const char* source = &input;
    UChar decoded[8];
    UChar* target = decoded;
    UErrorCode error = U_ZERO_ERROR;
    ucnv_toUnicode(converter, &target, decoded + 8, &source, &input + 1, nullptr, false, &error);
    out.append(decoded, target);
    error = U_ZERO_ERROR;
    waiting_ = ucnv_toUCountPending(converter, &error) > 0;
}

void ByteDecoder::finish(std::u16string& out) {
    if (!waiting_) return;
    waiting_ = false;
    UConverter* converter = converters_->get(code_page_);
    UChar decoded[8];
    UChar* target = decoded;
    const char none = 0;
    const char* source = &none;
    UErrorCode error = U_ZERO_ERROR;
    ucnv_toUnicode(converter, &target, decoded + 8, &source, &none, nullptr, true, &error);
    out.append(decoded, target);
}

}  // namespace quenfall::manuscript_rtf
