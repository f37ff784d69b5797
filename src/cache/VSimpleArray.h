#pragma once
// VSimpleArray<T>: a growable array of fixed-size elements, stored in one
// block, that copies itself deeply (copies never share a block).
//
// Growth: an Add into a full block reallocates to count + 32 elements, or to
// one and a half times count once that is more, so a list of n elements is
// built with O(log n) copies of its block (a user tree of many thousand
// entries is not copied once every 32); a copy holds exactly the source's
// count. Elements are copied with T's assignment,
// or, when the element-copy flag is false and T is trivially copyable, as raw
// bytes in one go. Elements from count to capacity - 1 are default-constructed
// or stale and are never transferred.
//
// Wire form (Put/Get over the typed stream), chosen by the element type:
// - raw form: a 32-bit count and the elements' fixed-size images;
// - image form, for the element types VArrayImageForm names (each has its own
//   byte-buffer image, WriteTo and ReadFrom): a 32-bit length and a buffer holding the 32-bit count and
//   each element's image.
// Every count received is checked before anything is allocated (against the
// stream's limit, or against what the image can hold), a malformed image is
// refused as a stream error, and a failed Get leaves the array as it was.
//
// Not synchronised: each thread works on its own array (the caches hand out
// copies).
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <type_traits>
#include <utility>

#include "wire/VByteBuffer.h"
#include "net/VIO.h"

// Whether a list of T travels in the image form (see below). The element
// types that do say so here or, for types defined later, next to their own
// definition; having a byte-buffer image alone is not enough (object keys have
// one, yet their lists travel raw).
template <class T>
struct VArrayImageForm : std::false_type {};

class VDocumentInfo;
class VReconciliation;
template <>
struct VArrayImageForm<VDocumentInfo> : std::true_type {};
template <>
struct VArrayImageForm<VReconciliation> : std::true_type {};

template <class T>
class VSimpleArray {
 public:
  static constexpr std::int32_t kGrowExtra = 31;

  explicit VSimpleArray(std::int32_t initialCount = 0, bool copyElements = true) : m_copyElements(copyElements) {
    if (initialCount > 0) {
      Reallocate(initialCount, kGrowExtra);
      m_count = initialCount;
    }
  }

  VSimpleArray(const VSimpleArray& other) : m_copyElements(other.m_copyElements) { Copy(other); }

  VSimpleArray& operator=(const VSimpleArray& other) {
    Copy(other);
    return *this;
  }

  ~VSimpleArray() = default;

  // Gives the array a block of n + extra elements, keeping the leading
  // elements that fit; count is not changed (only capped by the new capacity).
  void Reallocate(std::int32_t n, std::int32_t extra) {
    const std::int32_t capacity = n + extra;
    std::unique_ptr<T[]> block(new T[static_cast<std::size_t>(capacity)]());
    const std::int32_t keep = std::min(m_count, capacity);
    if (m_data) CopyElements(block.get(), m_data.get(), keep, m_copyElements);
    m_data = std::move(block);
    m_capacity = capacity;
    m_count = keep;
  }

  void RemoveAll() {
    m_data.reset();
    m_count = 0;
    m_capacity = 0;
  }

  bool Add(const T& element) {
    if (m_count >= m_capacity) {
      const T copy(element);  // `element` may live in the block about to be freed
      Reallocate(m_count + 1, GrowExtra(m_count));
      m_data[static_cast<std::size_t>(m_count)] = copy;
    } else {
      m_data[static_cast<std::size_t>(m_count)] = element;
    }
    ++m_count;
    return true;
  }

  // Grows to n + 31 elements when n exceeds count (the new elements are
  // default-constructed); a smaller n only lowers count. A negative n counts as 0.
  void SetSize(std::int32_t n) {
    if (n < 0) n = 0;
    if (n > m_count) Reallocate(n, kGrowExtra);
    m_count = n;
  }

  bool RemoveAt(std::int32_t index) {
    if (index < 0 || index >= m_count) return false;
    for (std::int32_t i = index; i + 1 < m_count; ++i)
      m_data[static_cast<std::size_t>(i)] = m_data[static_cast<std::size_t>(i + 1)];
    --m_count;
    return true;
  }

  // The caller keeps index within 0 to count - 1.
  T* GetAt(std::int32_t index) { return &m_data[static_cast<std::size_t>(index)]; }
  const T* GetAt(std::int32_t index) const { return &m_data[static_cast<std::size_t>(index)]; }

  std::int32_t GetSize() const { return m_count; }
  std::int32_t GetCapacity() const { return m_capacity; }
  bool GetCopyElements() const { return m_copyElements; }
  T* GetData() { return m_data.get(); }
  const T* GetData() const { return m_data.get(); }

  bool GetElement(std::int32_t index, T& element) const {
    if (index < 0 || index >= m_count) return false;
    element = m_data[static_cast<std::size_t>(index)];
    return true;
  }

  // Becomes a deep copy of `other`, with exactly other's count elements and
  // other's element-copy flag.
  void Copy(const VSimpleArray& other) {
    if (&other == this) return;
    RemoveAll();
    m_copyElements = other.m_copyElements;
    if (other.m_count == 0) return;
    Reallocate(other.m_count, 0);
    CopyElements(m_data.get(), other.m_data.get(), other.m_count, m_copyElements);
    m_count = other.m_count;
  }

  // Whether the elements travel in the image form.
  static constexpr bool kImageForm = VArrayImageForm<T>::value;

  // Writes the array; returns 0 or the stream's error code.
  std::uint32_t Put(VIO& io) const {
    if constexpr (kImageForm) {
      return PutImages(io, m_count, [this](std::int32_t i) -> const T& { return m_data[static_cast<std::size_t>(i)]; });
    } else {
      return io.PutArray(m_data.get(), static_cast<std::uint32_t>(m_count));
    }
  }
  // Writes `count` elements that `at(i)` gives (a const T&) as an array of
  // the image form, without gathering them in an array first.
  template <class At>
  static std::uint32_t PutImages(VIO& io, std::int32_t count, At&& at) {
    static_assert(kImageForm, "only lists of the image form are written from their elements");
    VByteBuffer buffer;
    // Room set aside, not filled: only what the images take is touched.
    const std::int64_t room = static_cast<std::int64_t>(count) * static_cast<std::int64_t>(sizeof(T));
    buffer.Reserve(static_cast<std::int32_t>(std::min<std::int64_t>(room, 1 << 24)));
    buffer.WriteLong(count);
    for (std::int32_t i = 0; i < count; ++i) at(i).WriteTo(buffer);
    return buffer.PutImage(io);
  }

  // Reads an array in the same form, replacing this one's elements; returns 0
  // or the stream's error code (a count beyond the stream's limit or beyond
  // what the image holds, or a malformed image, included).
  std::uint32_t Get(VIO& io) {
    if constexpr (kImageForm) {
      return GetImage(io);
    } else {
      static_assert(kTravelsRaw<T>, "raw-form elements travel as their bytes");
      std::uint32_t count = 0;
      std::uint32_t rc = io.GetCount(count, static_cast<std::uint32_t>(sizeof(T)));
      if (rc != 0) return rc;
      VSimpleArray received(0, m_copyElements);
      received.Reallocate(static_cast<std::int32_t>(count), kGrowExtra);
      if (count > 0)
        rc = io.Get(static_cast<void*>(received.m_data.get()), count * static_cast<std::uint32_t>(sizeof(T)));
      if (rc != 0) return rc;
      received.m_count = static_cast<std::int32_t>(count);
      Swap(received);
      return 0;
    }
  }

 private:
  std::uint32_t GetImage(VIO& io) {
    VByteBuffer buffer;
    std::uint32_t rc = buffer.GetImage(io);
    if (rc != 0) return rc;
    std::int32_t count = 0;
    // Every element but a short last one fills at least the image of an
    // empty element, which bounds the count by what was received.
    const std::int32_t minImage = EmptyImageSize();
    if (!buffer.ReadLong(count) || count < 0 || count > (buffer.GetRemaining() + minImage - 1) / minImage)
      return VByteBuffer::RefuseImage(io, "VSimpleArray::Get()");
    VSimpleArray received(0, m_copyElements);
    if (count > 0) received.Reallocate(count, kGrowExtra);
    for (std::int32_t i = 0; i < count; ++i) received.m_data[static_cast<std::size_t>(i)].ReadFrom(buffer);
    if (buffer.IsMalformed()) return VByteBuffer::RefuseImage(io, "VSimpleArray::Get()");
    received.m_count = count;
    Swap(received);
    return 0;
  }

  // The spare elements an Add into a full block of `count` adds beyond the
  // one it stores: at least kGrowExtra, else half the count (capped where
  // the capacity would leave 32 bits).
  static std::int32_t GrowExtra(std::int32_t count) {
    constexpr std::int64_t kMaxCapacity = std::numeric_limits<std::int32_t>::max();
    const std::int64_t extra = std::max<std::int64_t>(kGrowExtra, count / 2 - 1);
    return static_cast<std::int32_t>(std::min<std::int64_t>(extra, kMaxCapacity - count - 1));
  }

  static std::int32_t EmptyImageSize() {
    VByteBuffer buffer;
    T().WriteTo(buffer);
    return std::max<std::int32_t>(buffer.GetLength(), 1);
  }

  void Swap(VSimpleArray& other) noexcept {
    std::swap(m_data, other.m_data);
    std::swap(m_count, other.m_count);
    std::swap(m_capacity, other.m_capacity);
    std::swap(m_copyElements, other.m_copyElements);
  }

  static void CopyElements(T* to, const T* from, std::int32_t n, bool byAssignment) {
    if constexpr (std::is_trivially_copyable_v<T>) {
      if (!byAssignment) {
        std::memcpy(static_cast<void*>(to), from, static_cast<std::size_t>(n) * sizeof(T));
        return;
      }
    }
    std::copy(from, from + n, to);
  }

  std::unique_ptr<T[]> m_data;  // the block: capacity elements, or none
  std::int32_t m_count = 0;
  std::int32_t m_capacity = 0;
  bool m_copyElements = true;
};
