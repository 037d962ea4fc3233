/*
 * Normalises, lower-cases, trims, validates and slices UTF-8 text. Normalisation and non-ASCII
 * lower-casing convert to ICU's UTF-16 strings and back, while the other functions work on the
 * bytes directly, several of them stepping with decode_utf8, which gives a code point and the
 * bytes it took. The functions that return a string_view point into the caller's text, which must
 * outlive the result.
 */
#include "base/unicode.h"

#include <unicode/locid.h>
#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/ustring.h>
#include <unicode/utf8.h>

#include <cassert>
#include <vector>

namespace velloran::base {

namespace {

icu::UnicodeString to_ustring(std::string_view text) {
  return icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
}

std::string to_utf8(const icu::UnicodeString& s) {
  std::string out;
  s.toUTF8String(out);
  return out;
}

std::string normalize(const icu::Normalizer2* (*instance)(UErrorCode&), std::string_view text) {
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* n = instance(status);
  assert(U_SUCCESS(status));
  const auto src = to_ustring(text);
  // Most texts are already normalised: skip the copy when the quick check says so.
  if (n->isNormalized(src, status) && U_SUCCESS(status)) {
    // The check ran on src, where bad sequences are already U+FFFD, so the original bytes may be
    // returned only if they were valid. "a" followed by 0xFF passes the check but must come back
    // as "a" and U+FFFD.
    return is_valid_utf8(text) ? std::string(text) : to_utf8(src);
  }
  // ICU calls return at once when entered with a failure code, so an error from the quick check
  // must be cleared first.
  status = U_ZERO_ERROR;
  const icu::UnicodeString out = n->normalize(src, status);
  assert(U_SUCCESS(status));
  return to_utf8(out);
}

}  // namespace

std::string nfc(std::string_view text) { return normalize(&icu::Normalizer2::getNFCInstance, text); }
std::string nfd(std::string_view text) { return normalize(&icu::Normalizer2::getNFDInstance, text); }

bool is_nfc(std::string_view text) {
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* n = icu::Normalizer2::getNFCInstance(status);
  // Validity is tested on the bytes because the conversion would hide bad ones behind U+FFFD,
  // which is itself normalised.
  return is_valid_utf8(text) && n->isNormalized(to_ustring(text), status) && U_SUCCESS(status);
}

std::string to_lower(std::string_view text) {
  bool ascii = true;
  for (unsigned char c : text) {
    if (c >= 0x80) {
      ascii = false;
      break;
    }
  }
  if (ascii) return ascii_lower(text);
  icu::UnicodeString s = to_ustring(text);
  // The root locale keeps the result independent of the machine's settings; a Turkish locale would
  // map "I" to a dotless i.
  s.toLower(icu::Locale::getRoot());
  return to_utf8(s);
}

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

bool ascii_iequals(std::string_view a, std::string_view b) {
  // ASCII folding never changes the length, so texts of different sizes cannot match.
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

bool is_white_space(char32_t c) { return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_WHITE_SPACE); }

std::string_view trim_start(std::string_view text) {
  std::size_t pos = 0;
  while (pos < text.size()) {
    // An invalid sequence decodes to U+FFFD, which is not white space, so trimming stops there and
    // keeps the bytes.
    const Decoded d = decode_utf8(text, pos);
    if (!is_white_space(d.code_point)) break;
    pos += d.length;
  }
  return text.substr(pos);
}

std::string_view trim_end(std::string_view text) {
  std::size_t end = text.size();
  while (end > 0) {
    // Steps back over continuation bytes (10xxxxxx) to the lead byte of the last character.
    std::size_t start = end - 1;
    while (start > 0 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
    const Decoded d = decode_utf8(text, start);
    // The decoded character must end exactly at end. For a space followed by a stray 0x80, start
    // reaches the space but its length is 1, not 2, so nothing is trimmed; otherwise the stray
    // byte would vanish with the space.
    if (start + d.length != end || !is_white_space(d.code_point)) break;
    end = start;
  }
  return text.substr(0, end);
}

std::string_view trim(std::string_view text) { return trim_end(trim_start(text)); }

bool is_valid_utf8(std::string_view bytes) {
  const auto* s = reinterpret_cast<const uint8_t*>(bytes.data());
  const auto n = static_cast<int32_t>(bytes.size());
  int32_t i = 0;
  while (i < n) {
    if (s[i] < 0x80) {
      ++i;
      continue;
    }
    UChar32 c;
    // Advances i itself and sets c negative for ill-formed input, which includes overlong forms
    // and surrogates.
    U8_NEXT(s, i, n, c);
    if (c < 0) return false;
  }
  return true;
}

std::string to_valid_utf8(std::string_view bytes) {
  if (is_valid_utf8(bytes)) return std::string(bytes);
  std::string out;
  // Each replacement takes three bytes and may stand for a single bad one, so the result can
  // outgrow this reservation; it is only a hint.
  out.reserve(bytes.size() + 8);
  std::size_t pos = 0;
  while (pos < bytes.size()) {
    const Decoded d = decode_utf8(bytes, pos);
    append_utf8(out, d.code_point);
    pos += d.length;
  }
  return out;
}

Decoded decode_utf8(std::string_view text, std::size_t pos) {
  assert(pos < text.size());
  const auto* s = reinterpret_cast<const uint8_t*>(text.data());
  const auto n = static_cast<int32_t>(text.size());
  auto i = static_cast<int32_t>(pos);
  UChar32 c;
  U8_NEXT(s, i, n, c);
  if (c < 0) c = 0xFFFD;
  // The macro moved i past the character or the ill-formed part, so the difference is the number
  // of bytes consumed.
  return {static_cast<char32_t>(c), static_cast<std::size_t>(i) - pos};
}

// Expects a scalar value, as decode_utf8 delivers. U+20AC takes the three-byte branch and becomes
// E2 82 AC.
void append_utf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

std::size_t char_count(std::string_view text) {
  std::size_t n = 0;
  for (unsigned char c : text) {
    // Each character has exactly one byte that is not a continuation byte, so counting those needs
    // no decoding.
    if ((c & 0xC0) != 0x80) ++n;
  }
  return n;
}

std::string_view take_chars(std::string_view text, std::size_t n) {
  std::size_t pos = 0;
  while (pos < text.size() && n > 0) {
    // Moves by whole characters, so the cut never splits one.
    pos += decode_utf8(text, pos).length;
    --n;
  }
  return text.substr(0, pos);
}

std::size_t floor_char_boundary(std::string_view text, std::size_t pos) {
  if (pos >= text.size()) return text.size();
  while (pos > 0 && (static_cast<unsigned char>(text[pos]) & 0xC0) == 0x80) --pos;
  // In the two bytes C3 A9, pos 1 moves back to 0.
  return pos;
}

}  // namespace velloran::base
