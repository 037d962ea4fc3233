// tokenize TOKENIZER_JSON: reads one JSON string per line from standard input and writes the
// JSON array of its token ids (special tokens added) per line to standard output.
#include <fmt/format.h>

#include <iostream>
#include <nlohmann/json.hpp>
#include <string>

#include "embed/tokenizer.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    fmt::print(stderr, "usage: tokenize TOKENIZER_JSON\n");
    return 2;
  }
  auto tok = velloran::embed::Tokenizer::from_file(argv[1]);
  if (!tok) {
    fmt::print(stderr, "tokenize: load {}: {}\n", argv[1], tok.error());
    return 1;
  }
  std::ios::sync_with_stdio(false);
  std::string line;
  std::string out;
  std::size_t number = 0;
  while (std::getline(std::cin, line)) {
    ++number;
    std::string text;
    try {
      auto j = nlohmann::json::parse(line);
      if (!j.is_string()) throw std::runtime_error("not a JSON string");
      text = j.get<std::string>();
    } catch (const std::exception& ex) {
      fmt::print(stderr, "tokenize: line {}: {}\n", number, ex.what());
      return 1;
    }
    auto enc = tok->encode(text, true);
    if (!enc) {
      fmt::print(stderr, "tokenize: line {}: {}\n", number, enc.error());
      return 1;
    }
    out.clear();
    out += '[';
    for (std::size_t i = 0; i < enc->ids.size(); ++i) {
      if (i) out += ',';
      out += std::to_string(enc->ids[i]);
    }
    out += "]\n";
    std::cout << out;
  }
  std::cout.flush();
  return 0;
}
