/*
 * Hashes a list of vectors into a key and keeps a single layout under the last key stored, with
 * one mutex guarding the pair.
 */
#include "app/vector_layout_cache.h"

#include <cstdint>
#include <string_view>

namespace velloran::app {

namespace {

// A view of the value's own bytes, valid only while the value lives.
std::string_view bytes_of(const auto& value) {
  return std::string_view(reinterpret_cast<const char*>(&value), sizeof value);
}

}  // namespace

VectorLayoutCache::Key VectorLayoutCache::key_of(std::span<const std::vector<float>> vectors) {
  base::Sha256 digest;
  const std::uint64_t count = vectors.size();
  digest.update(bytes_of(count));
  for (const auto& v : vectors) {
    const std::uint64_t size = v.size();
    // The length goes in before the floats, so the same numbers split differently among the
    // vectors give another key.
    digest.update(bytes_of(size));
    digest.update(std::string_view(reinterpret_cast<const char*>(v.data()), v.size() * sizeof(float)));
  }
  return digest.finish();
}

std::shared_ptr<const search::VectorLayout> VectorLayoutCache::find(const Key& key) const {
  std::lock_guard lock(mu_);
  return layout_ && key_ == key ? layout_ : nullptr;
}

void VectorLayoutCache::store(const Key& key, std::shared_ptr<const search::VectorLayout> layout) {
  std::lock_guard lock(mu_);
  // Key and layout change under one lock, so find never sees one without the other.
  key_ = key;
  layout_ = std::move(layout);
}

}  // namespace velloran::app
