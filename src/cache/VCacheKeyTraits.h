#pragma once
// VCacheKeyTraits: how the caches order, compare and hash their keys.
// VCacheKeyLess is the order walks visit keys in: the key's operator<, or for
// the handle classes, which wrap a signed 32-bit value without defining an
// order, their values. VCacheKeyEqual and VCacheKeyHash agree with it.
#include <cstddef>
#include <functional>
#include <string_view>
#include <type_traits>

// The order of a cache's map: the key's operator<, or for the handle classes,
// which wrap a signed 32-bit value without defining an order, their values.
template <class K>
struct VCacheKeyLess {
  bool operator()(const K& a, const K& b) const {
    if constexpr (requires { a < b; })
      return a < b;
    else
      return a.GetValue() < b.GetValue();
  }
};

// Equality of keys as the order sees it (neither sorts before the other).
template <class K>
struct VCacheKeyEqual {
  bool operator()(const K& a, const K& b) const {
    const VCacheKeyLess<K> less;
    return !less(a, b) && !less(b, a);
  }
};

// A hash that agrees with that equality: numbers and handles by value, the
// composite keys (plain records whose equality is equality of all their
// bytes) by their bytes.
template <class K>
struct VCacheKeyHash {
  std::size_t operator()(const K& key) const noexcept {
    if constexpr (std::is_integral_v<K>) {
      return std::hash<K>{}(key);
    } else if constexpr (requires { key.GetValue(); }) {
      return std::hash<decltype(key.GetValue())>{}(key.GetValue());
    } else {
      static_assert(std::has_unique_object_representations_v<K>,
                    "a composite cache key must be a plain record without padding");
      return std::hash<std::string_view>{}(std::string_view(reinterpret_cast<const char*>(&key), sizeof(K)));
    }
  }
};
