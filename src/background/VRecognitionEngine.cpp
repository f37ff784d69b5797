#include "background/VRecognitionEngine.h"

#include <dlfcn.h>

#include <cstdlib>

VRecognitionEngine::VRecognitionEngine(std::string programFolder) {
  // The engine recognises on one thread: it gives way to the sessions, and
  // its worker threads spin while they wait, which on a busy machine made
  // one page take minutes instead of a second. The limit is read once, when
  // the engine's threading library loads, so it is set here, while the
  // process starts and no other thread reads the environment; an
  // administrator's own value is kept.
  ::setenv("OMP_THREAD_LIMIT", "1", 0);
  if (!programFolder.empty() && programFolder.back() != '/') programFolder += '/';
  m_path = programFolder + kLibraryPath;
}

VRecognitionEngine::~VRecognitionEngine() {
  std::scoped_lock lock(m_mutex);
  // The object goes back at process end even when the library refuses to
  // be unloaded.
  if (m_engine && !m_given) m_engine->Release();
  m_engine = nullptr;
}

bool VRecognitionEngine::IsLoaded() {
  std::scoped_lock lock(m_mutex);
  return m_engine != nullptr;
}

bool VRecognitionEngine::LoadRecognitionEngine() {
  std::scoped_lock lock(m_mutex);
  if (m_engine) return true;
  if (m_given) {
    m_engine = m_given;
    return true;
  }
  if (!m_library) {
    if (m_path.size() > kMaxPath) return false;
    // Local symbols: the engine's own libraries stay its own.
    m_library = ::dlopen((m_loadName.empty() ? m_path : m_loadName).c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!m_library) return false;
  }
  auto get = reinterpret_cast<FREngineGetEngineObject>(::dlsym(m_library, "GetEngineObject"));
  if (get) {
    FREngine::IEngine* engine = nullptr;
    if (get(&engine) == 0 && engine) {
      m_engine = engine;
      return true;
    }
  }
  // No engine object was given out, so nothing of the library is in use:
  // it goes even when it cannot deinitialise.
  if (!UnloadLocked()) {
    ::dlclose(m_library);
    m_library = nullptr;
  }
  return false;
}

bool VRecognitionEngine::UnloadRecognitionEngine() {
  std::scoped_lock lock(m_mutex);
  return UnloadLocked();
}

bool VRecognitionEngine::UnloadLocked() {
  if (m_given) m_engine = nullptr;
  if (!m_library) return true;
  if (m_engine) m_engine->Release();
  m_engine = nullptr;
  auto deinit = reinterpret_cast<FREngineDeinitializeEngine>(::dlsym(m_library, "DeinitializeEngine"));
  if (!deinit || deinit() != 0) return false;
  ::dlclose(m_library);
  m_library = nullptr;
  return true;
}
