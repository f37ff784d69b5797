#include "base/VTempFileCopy.h"

#include <cstring>

#include "platform/VTempFileOps.h"

namespace {

// The extension of the file name's last component, dot included, in lower
// case ("" when it has none).
std::string LowerExtension(const std::string& fileName) {
  size_t slash = fileName.find_last_of("/\\");
  size_t nameStart = slash == std::string::npos ? 0 : slash + 1;
  size_t dot = fileName.rfind('.');
  if (dot == std::string::npos || dot < nameStart) return {};
  std::string extension = fileName.substr(dot);
  for (char& c : extension)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return extension;
}

}  // namespace

VTempFileCopy::VTempFileCopy(const char* fileName, const char* extensionList) {
  std::string source = fileName != nullptr ? fileName : "";
  std::string extension = LowerExtension(source);
  if (extensionList != nullptr && std::strstr(extensionList, extension.c_str()) == nullptr) {
    m_tempName = m_copyPath = source;
    return;
  }
  m_isCopy = true;
  m_folder = VTempFileOps::MakePrivateFolder();
  if (m_folder.empty()) return;
  m_tempName = m_folder + "/copy";
  m_copyPath = m_tempName + extension;
  if (!source.empty() && VTempFileOps::CopyNew(source, m_copyPath)) {
    VTempFileOps::MakeWritable(m_copyPath);
    return;
  }
  VTempFileOps::RemoveTree(m_folder);
  m_folder.clear();
  m_tempName.clear();
  m_copyPath.clear();
}

VTempFileCopy::~VTempFileCopy() {
  if (!m_isCopy || m_folder.empty()) return;
  // The folder is this object's alone: whatever a reader left beside the
  // copy goes with it.
  VTempFileOps::RemoveFile(m_copyPath);
  VTempFileOps::RemoveTree(m_folder);
}
