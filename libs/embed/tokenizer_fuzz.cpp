// Fuzzes the tokenizer: the first byte chooses between reading the input as a tokenizer.json
// definition and encoding it as text with a small definition that uses every pipeline piece.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "embed/tokenizer.h"

namespace {

// The static is built on the first call and reused by later runs, so the definition is parsed once
// per process. Callers get a const reference, so no run can change the settings that the next one
// sees.
const velloran::embed::Tokenizer& small_tokenizer() {
  static velloran::embed::Tokenizer tok = [] {
    std::string vocab = R"("<unk>": 0, "a": 1, "b": 2, "ab": 3, "▁": 4, "▁a": 5, "c": 6, "bc": 7)";
    // The byte tokens take ids 100 to 355 (`<0xFF>` is 100 + 255), clear of 0 to 7 above and of
    // the added tokens' 400 and 401 below.
    for (int b = 0; b < 256; ++b) {
      char buf[32];
      std::snprintf(buf, sizeof buf, R"(, "<0x%02X>": %d)", b, 100 + b);
      vocab += buf;
    }
    std::string def = R"({
      "added_tokens": [
        {"id": 400, "content": "<s>", "lstrip": false, "rstrip": false, "single_word": false, "normalized": false, "special": true},
        {"id": 401, "content": "<x>", "lstrip": true, "rstrip": true, "single_word": true, "normalized": true, "special": false}],
      "normalizer": {"type": "Sequence", "normalizers": [{"type": "NFC"}, {"type": "Replace", "pattern": {"String": " "}, "content": "▁"}]},
      "pre_tokenizer": {"type": "Sequence", "pretokenizers": [
        {"type": "Split", "pattern": {"Regex": "\\p{N}+|[^\\p{N}]+"}, "behavior": "Isolated", "invert": false},
        {"type": "Split", "pattern": {"String": "▁"}, "behavior": "MergedWithNext", "invert": false}]},
      "post_processor": {"type": "TemplateProcessing", "single": [{"SpecialToken": {"id": "<s>", "type_id": 0}}, {"Sequence": {"id": "A", "type_id": 0}}],
                         "special_tokens": {"<s>": {"id": "<s>", "ids": [400], "tokens": ["<s>"]}}},
      "truncation": {"max_length": 64, "stride": 0, "strategy": "LongestFirst", "direction": "Right"},
      "padding": {"strategy": "BatchLongest", "direction": "Right", "pad_id": 0, "pad_type_id": 0, "pad_token": "<unk>"},
      "model": {"type": "BPE", "unk_token": "<unk>", "byte_fallback": true, "fuse_unk": true,
                "vocab": {)" + vocab + R"(}, "merges": [["a", "b"], "b c", ["▁", "a"]]}})";
    auto r = velloran::embed::Tokenizer::from_json(def);
    // The definition is fixed, so a refusal here is a fault of the loader, not of the fuzz input.
    if (!r) __builtin_trap();
    return std::move(*r);
  }();
  return tok;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  std::string_view input(reinterpret_cast<const char*>(data) + 1, size - 1);
  if (data[0] & 1) {
    auto tok = velloran::embed::Tokenizer::from_json(input);
    // A definition that loads is also run on a fixed text. Either call may return an error; only a
    // crash counts.
    if (tok) (void)tok->encode("ab c", true);
  } else {
    auto enc = small_tokenizer().encode(input, true);
    // Text that is not valid UTF-8 may fail to encode. A result must fit the definition's
    // max_length of 64, the leading `<s>` included.
    if (enc && enc->ids.size() > 64) __builtin_trap();
  }
  return 0;
}
