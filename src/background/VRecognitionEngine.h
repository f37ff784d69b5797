#pragma once
// VRecognitionEngine: the recognition engine library, loaded at run time
// from the server's folder ("FREngine/Bin/libFREngine.so" beside the
// program), and the engine object it gives.
//
// LoadRecognitionEngine answers true when the engine object is held (loading
// the library and asking it for the object when needed); a missing library,
// a path too long, a missing export or a refusing library leave nothing
// loaded. UnloadRecognitionEngine gives the object back and frees the
// library; when the library's DeinitializeEngine is missing or fails, the
// library stays loaded and the answer is false. Unloading what is not loaded
// succeeds without calling the library.
//
// One process object, used by the recognition thread and, at server stop, by
// the stop routine: Use() holds the engine for one recognition, and unloading
// waits until no recognition holds it, so the two never race.
#include <mutex>
#include <string>
#include <utility>

#include "background/frengine/FREngine.h"

class VRecognitionEngine {
 public:
  // The program's folder (with or without a closing '/'). Built while the
  // process starts, before its other threads (it sets the engine's thread
  // limit in the environment).
  explicit VRecognitionEngine(std::string programFolder);
  // The library loaded through `loadName` (a descriptor's name that the
  // extraction helper opened before it gave up its rights); LibraryPath()
  // stays the library's path in the program's folder.
  VRecognitionEngine(std::string programFolder, std::string loadName)
      : VRecognitionEngine(std::move(programFolder)) {
    m_loadName = std::move(loadName);
  }
  // An engine given in place of the library (tests): loading holds it,
  // unloading lets it go; it is never released here.
  explicit VRecognitionEngine(FREngine::IEngine& given) : m_given(&given) {}
  ~VRecognitionEngine();
  VRecognitionEngine(const VRecognitionEngine&) = delete;
  VRecognitionEngine& operator=(const VRecognitionEngine&) = delete;

  // The library's path inside the program's folder.
  static constexpr const char* kLibraryPath = "FREngine/Bin/libFREngine.so";
  static constexpr size_t kMaxPath = 259;

  bool LoadRecognitionEngine();
  bool UnloadRecognitionEngine();
  bool IsLoaded();
  const std::string& LibraryPath() const { return m_path; }

  // The engine held for one recognition; empty when none is loaded.
  class Use {
   public:
    explicit Use(VRecognitionEngine& owner) : m_lock(owner.m_mutex), m_engine(owner.m_engine) {}
    FREngine::IEngine* operator->() const { return m_engine; }
    FREngine::IEngine& operator*() const { return *m_engine; }
    explicit operator bool() const { return m_engine != nullptr; }

   private:
    std::unique_lock<std::mutex> m_lock;
    FREngine::IEngine* m_engine;
  };

 private:
  bool UnloadLocked();

  std::string m_path;
  std::string m_loadName;  // "": m_path
  std::mutex m_mutex;
  void* m_library = nullptr;
  FREngine::IEngine* m_engine = nullptr;
  FREngine::IEngine* m_given = nullptr;
};
