// The code pages of RTF's "\'hh" escapes: the one a document or a font names, and
// decoding escaped bytes in it.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace quenfall::manuscript_rtf {

// The code page of files that name none: windows-1252.
inline constexpr std::int32_t ansi_code_page = 1252;

// The code page of a font's \fcharset; 0 when the character set has none of its own
// (1 the default set, 2 the symbol set, one without a converter), so that the
// font's text is in the document's code page.
std::int32_t code_page_of_charset(std::int32_t charset);

// Whether escaped bytes in this code page can be decoded.
bool is_known_code_page(std::int32_t code_page);

// Turns escaped bytes into UTF-16 one at a time, keeping the lead byte of a
// double-byte character until its trail byte comes. A byte the code page leaves
// undefined, and a lead byte without its trail byte, stand for U+FFFD.
class ByteDecoder {
  public:
    ByteDecoder();
    ~ByteDecoder();
    ByteDecoder(const ByteDecoder&) = delete;
    ByteDecoder& operator=(const ByteDecoder&) = delete;

    // Appends to `out` the character `byte` completes in `code_page`, a known one;
    // a lead byte waiting in another code page is finished first.
    void add(std::uint8_t byte, std::int32_t code_page, std::u16string& out);
    // Whether a lead byte waits for its trail byte.
    bool waiting() const { return waiting_; }
    // Appends U+FFFD for a lead byte that waits, and forgets it.
    void finish(std::u16string& out);

  private:
    struct Converters;
    std::unique_ptr<Converters> converters_;
    std::int32_t code_page_ = 0;  // of the converter last used
    bool waiting_ = false;
};

}  // namespace quenfall::manuscript_rtf
