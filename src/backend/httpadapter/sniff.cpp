// Content sniffing after the WHATWG MIME Sniffing standard, as far as the first 512 bytes
// decide: HTML and XML openers, well-known binary signatures, and text versus binary data.
#include <algorithm>
#include <array>
#include <cstdint>

#include "backend/httpadapter/http.h"

namespace orbiq::backend::httpadapter {
namespace {

constexpr size_t kSniffLen = 512;

bool isWhitespace(unsigned char c) {
  return c == '\t' || c == '\n' || c == '\x0c' || c == '\r' || c == ' ';
}

// Control bytes that mark data as binary. Tab, LF, FF and CR (0x09, 0x0A, 0x0C, 0x0D) and ESC
// (0x1B) are left out, and so is every byte from 0x20 up, which lets UTF-8 text with its high
// bytes pass as text.
bool isBinaryByte(unsigned char c) {
  return c <= 0x08 || c == 0x0B || (c >= 0x0E && c <= 0x1A) || (c >= 0x1C && c <= 0x1F);
}

std::string_view skipWhitespace(std::string_view d) {
  size_t i = 0;
  while (i < d.size() && isWhitespace(static_cast<unsigned char>(d[i]))) ++i;
  // For data that is all blanks, i equals the size and substr gives an empty view instead of
  // throwing.
  return d.substr(i);
}

// An HTML opener: the pattern (upper case letters match either case) followed by a blank or ">".
bool htmlMatch(std::string_view d, std::string_view pattern) {
  d = skipWhitespace(d);
  // One byte more than the pattern is needed, for the terminator read below: data that ends right
  // after "<b" does not match.
  if (d.size() < pattern.size() + 1) return false;
  for (size_t i = 0; i < pattern.size(); ++i) {
    unsigned char p = static_cast<unsigned char>(pattern[i]);
    unsigned char c = static_cast<unsigned char>(d[i]);
    // Clearing bit 0x20 folds lower case to upper: "h" (0x68) becomes "H" (0x48). It is done only
    // where the pattern has a letter, so "<", "!" and digits must match exactly.
    if (p >= 'A' && p <= 'Z') c &= 0xDF;
    if (p != c) return false;
  }
  // The terminator keeps a short pattern from matching a longer tag name: "<b>" matches "<B",
  // while "<blockquote>" does not. It applies to the comment opener too, so "<!--x" is no match.
  unsigned char next = static_cast<unsigned char>(d[pattern.size()]);
  return next == ' ' || next == '>';
}

// Bytes under a mask; an empty mask means all bits count.
bool maskedMatch(std::string_view d, std::string_view pattern, std::string_view mask = {},
                 bool skipWs = false) {
  if (skipWs) d = skipWhitespace(d);
  // The full pattern length is required even where the mask ignores the last bytes: a four-byte
  // pattern never matches a two-byte input.
  if (d.size() < pattern.size()) return false;
  for (size_t i = 0; i < pattern.size(); ++i) {
    unsigned char m = mask.empty() ? 0xFF : static_cast<unsigned char>(mask[i]);
    // Only the data byte is masked, so a pattern must hold zero wherever its mask does; any other
    // value there could never match. A mask that is not empty must be at least as long as its
    // pattern, as both are read with the same index.
    if ((static_cast<unsigned char>(d[i]) & m) != static_cast<unsigned char>(pattern[i])) {
      return false;
    }
  }
  return true;
}

// Reads the first box of an MP4 file: a big-endian size, "ftyp", then four-byte brands from offset
// 8. A size of 00 00 00 18 is 24, so the brands at 8, 16 and 20 are looked at.
bool mp4Match(std::string_view d) {
  if (d.size() < 12) return false;
  uint32_t boxSize = (uint32_t(uint8_t(d[0])) << 24) | (uint32_t(uint8_t(d[1])) << 16) |
                     (uint32_t(uint8_t(d[2])) << 8) | uint32_t(uint8_t(d[3]));
  // The whole box must lie within the data, which keeps the brand reads below in range. The caller
  // passes at most 512 bytes, so a larger first box is not recognised. A size of 0 passes here,
  // but then the loop has no brands to visit and the answer is false.
  if (d.size() < boxSize || boxSize % 4 != 0) return false;
  if (d.substr(4, 4) != "ftyp") return false;
  for (size_t st = 8; st < boxSize; st += 4) {
    if (st == 12) continue;  // the minor version, not a brand
    // Three characters are compared, so "mp41" and "mp42" both count.
    if (d.substr(st, 3) == "mp4") return true;
  }
  return false;
}

using namespace std::string_view_literals;

// One signature: the pattern under a mask (empty mask: every bit counts).
struct Signature {
  // The literals need their sv suffix: it keeps embedded zero bytes in the length, where a plain C
  // string would end at the first one.
  std::string_view pattern;
  std::string_view mask;
  std::string_view type;
};

constexpr std::array kHtmlOpeners = {
    "<!DOCTYPE HTML"sv,
    "<HTML"sv,
    "<HEAD"sv,
    "<SCRIPT"sv,
    "<IFRAME"sv,
    "<H1"sv,
    "<DIV"sv,
    "<FONT"sv,
    "<TABLE"sv,
    "<A"sv,
    "<STYLE"sv,
    "<TITLE"sv,
    "<B"sv,
    "<BODY"sv,
    "<BR"sv,
    "<P"sv,
    "<!--"sv,
};

// Ignores the four size bytes between the container tag and the format tag. It is 12 bytes long,
// so it fits only patterns up to that length; the 14-byte WebP pattern brings its own mask.
constexpr std::string_view kRiffMask = "\xFF\xFF\xFF\xFF\x00\x00\x00\x00\xFF\xFF\xFF\xFF"sv;

// The signatures after the markup openers, in the standard's order; mp4 is checked between
// the media and the font signatures.
const std::array kMedia = {
    Signature{"%PDF-"sv, {}, "application/pdf"sv},
    Signature{"%!PS-Adobe-"sv, {}, "application/postscript"sv},
    Signature{"\xFE\xFF\x00\x00"sv, "\xFF\xFF\x00\x00"sv, "text/plain; charset=utf-16be"sv},
    Signature{"\xFF\xFE\x00\x00"sv, "\xFF\xFF\x00\x00"sv, "text/plain; charset=utf-16le"sv},
    Signature{"\xEF\xBB\xBF\x00"sv, "\xFF\xFF\xFF\x00"sv, "text/plain; charset=utf-8"sv},
    Signature{"\x00\x00\x01\x00"sv, {}, "image/x-icon"sv},
    Signature{"\x00\x00\x02\x00"sv, {}, "image/x-icon"sv},
    Signature{"BM"sv, {}, "image/bmp"sv},
    Signature{"GIF87a"sv, {}, "image/gif"sv},
    Signature{"GIF89a"sv, {}, "image/gif"sv},
    Signature{"RIFF\x00\x00\x00\x00WEBPVP"sv,
              "\xFF\xFF\xFF\xFF\x00\x00\x00\x00\xFF\xFF\xFF\xFF\xFF\xFF"sv, "image/webp"sv},
    Signature{"\x89PNG\x0D\x0A\x1A\x0A"sv, {}, "image/png"sv},
    Signature{"\xFF\xD8\xFF"sv, {}, "image/jpeg"sv},
    Signature{"FORM\x00\x00\x00\x00"
              "AIFF"sv,
              kRiffMask, "audio/aiff"sv},
    Signature{"ID3"sv, {}, "audio/mpeg"sv},
    Signature{"OggS\x00"sv, {}, "application/ogg"sv},
    Signature{"MThd\x00\x00\x00\x06"sv, {}, "audio/midi"sv},
    Signature{"RIFF\x00\x00\x00\x00"
              "AVI "sv,
              kRiffMask, "video/avi"sv},
    Signature{"RIFF\x00\x00\x00\x00WAVE"sv, kRiffMask, "audio/wave"sv},
};

// Order matters here too: apart from the WebM entry, data with "LP" at offset 34 is reported as
// Embedded OpenType before its first bytes are compared with the later signatures.
const std::array kFontsAndArchives = {
    Signature{"\x1A\x45\xDF\xA3"sv, {}, "video/webm"sv},
    // Embedded OpenType: 34 bytes of anything, then "LP".
    Signature{"\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00"
              "\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00LP"sv,
              "\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00"
              "\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\xFF\xFF"sv,
              "application/vnd.ms-fontobject"sv},
    Signature{"\x00\x01\x00\x00"sv, {}, "font/ttf"sv},
    Signature{"OTTO"sv, {}, "font/otf"sv},
    Signature{"ttcf"sv, {}, "font/collection"sv},
    Signature{"wOFF"sv, {}, "font/woff"sv},
    Signature{"wOF2"sv, {}, "font/woff2"sv},
    Signature{"\x1F\x8B\x08"sv, {}, "application/x-gzip"sv},
    Signature{"PK\x03\x04"sv, {}, "application/zip"sv},
    Signature{"Rar!\x1A\x07\x00"sv, {}, "application/x-rar-compressed"sv},
    Signature{"Rar!\x1A\x07\x01\x00"sv, {}, "application/x-rar-compressed"sv},
    Signature{"\x00\x61\x73\x6D"sv, {}, "application/wasm"sv},
};

}  // namespace

// The first match wins, from markup through signatures to the text check. Empty data matches no
// signature and has no binary byte, so it comes out as plain text.
std::string DetectContentType(std::string_view data) {
  std::string_view d = data.substr(0, std::min(data.size(), kSniffLen));
  for (std::string_view opener : kHtmlOpeners) {
    if (htmlMatch(d, opener)) return "text/html; charset=utf-8";
  }
  // Unlike the HTML openers, this one must be in lower case and needs no terminator. Leading
  // blanks are skipped for markup only; the signatures below must start at the first byte.
  if (maskedMatch(d, "<?xml", {}, true)) return "text/xml; charset=utf-8";
  for (const Signature& sig : kMedia) {
    if (maskedMatch(d, sig.pattern, sig.mask)) return std::string(sig.type);
  }
  if (mp4Match(d)) return "video/mp4";
  for (const Signature& sig : kFontsAndArchives) {
    if (maskedMatch(d, sig.pattern, sig.mask)) return std::string(sig.type);
  }
  // Only the sniffed prefix is searched: a zero byte at offset 600 does not make the data binary.
  bool binary = std::any_of(d.begin(), d.end(),
                            [](char c) { return isBinaryByte(static_cast<unsigned char>(c)); });
  return binary ? "application/octet-stream" : "text/plain; charset=utf-8";
}

}  // namespace orbiq::backend::httpadapter
