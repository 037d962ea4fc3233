// embed MODEL_DIR [--query] [--values]: loads MODEL_DIR/model_q4.onnx and MODEL_DIR/tokenizer.json,
// embeds each input line (a JSON string) as a document, or as a search query with --query, and
// prints the vector's dimension and Euclidean length per line, or with --values the vector itself
// as a JSON array (the end-to-end tests store vectors chosen relative to a query's).
#include <fmt/format.h>

#include <cmath>
#include <filesystem>
#include <iostream>
#include <nlohmann/json.hpp>
#include <string>

#include "embed/embedder.h"

int main(int argc, char** argv) {
  bool query = false;
  bool values = false;
  std::filesystem::path dir;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "--query") {
      query = true;
    } else if (arg == "--values") {
      values = true;
    } else if (dir.empty()) {
      dir = arg;
    } else {
      dir.clear();
      break;
    }
  }
  if (dir.empty()) {
    fmt::print(stderr, "usage: embed MODEL_DIR [--query] [--values]\n");
    return 2;
  }
  auto embedder = velloran::embed::load_embedder(dir / "model_q4.onnx", dir / "tokenizer.json");
  if (!embedder) {
    fmt::print(stderr, "embed: {}\n", embedder.error().message);
    return 1;
  }
  std::string line;
  std::size_t number = 0;
  while (std::getline(std::cin, line)) {
    ++number;
    std::string text;
    try {
      auto j = nlohmann::json::parse(line);
      if (!j.is_string()) throw std::runtime_error("not a JSON string");
      text = j.get<std::string>();
    } catch (const std::exception& ex) {
      fmt::print(stderr, "embed: line {}: {}\n", number, ex.what());
      return 1;
    }
    auto v = velloran::embed::embed_one(*embedder, text, query);
    if (!v) {
      fmt::print(stderr, "embed: line {}: {}\n", number, v.error().message);
      return 1;
    }
    if (values) {
      fmt::print("{}\n", nlohmann::json(v->front()).dump());
      continue;
    }
    double sum = 0;
    for (float x : v->front()) sum += double(x) * x;
    fmt::print("{} {:.6f}\n", v->front().size(), std::sqrt(sum));
  }
  return 0;
}
