// GsfHandle: the owner of one libgsf object (an input, a compound file, an
// archive, a property set): it drops its reference when it ends. Internal to
// the text library; nothing outside src/text sees a libgsf type.
//
// EnsureGsf prepares libgsf once per process (any thread may call it first)
// and keeps its warnings about damaged files off the console: a reader
// reports a damaged file by its result.
#pragma once

#include <glib-object.h>
#include <gsf/gsf-fwd.h>

#include <cstdint>
#include <memory>
#include <string>

struct GsfObjectRelease {
  void operator()(void* object) const {
    if (object != nullptr) g_object_unref(object);
  }
};

template <typename T>
using GsfHandle = std::unique_ptr<T, GsfObjectRelease>;

void EnsureGsf();

// The file opened as a libgsf input (libgsf prepared first), with its size;
// null when it cannot be opened or is empty.
GsfHandle<GsfInput> OpenGsfInput(const std::string& path, uint64_t& size);

// Frees a libgsf error report, when there is one.
void DropGsfError(GError* error);
