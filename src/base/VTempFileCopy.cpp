#include "base/VTempFileCopy.h"

#include <cstring>

#include "platform/VTempFileOps.h"

namespace {

// The extension of the file name's last component, dot included, in lower
// case ("" when it has none).
std::string LowerExtension(const std::string& fileName)
{
    size_t slash = fileName.find_last_of("/\\");
    size_t nameStart = slash == std::string::npos ? 0 : slash + 1;
    size_t dot = fileName.rfind('.');
    if (dot == std::string::npos || dot < nameStart)
        return {};
    std::string extension = fileName.substr(dot);
    for (char& c : extension)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return extension;
}

}  // namespace

VTempFileCopy::VTempFileCopy(const char* fileName, const char* extensionList)
{
    std::string source = fileName != nullptr ? fileName : "";
    std::string extension = LowerExtension(source);
    if (extensionList != nullptr && std::strstr(extensionList, extension.c_str()) == nullptr) {
        m_TempName = m_CopyPath = source;
        return;
    }
    m_IsCopy = true;
    m_Folder = VTempFileOps::MakePrivateFolder();
    if (m_Folder.empty())
        return;
    m_TempName = m_Folder + "/copy";
    m_CopyPath = m_TempName + extension;
    if (!source.empty() && VTempFileOps::CopyNew(source, m_CopyPath)) {
        VTempFileOps::MakeWritable(m_CopyPath);
        return;
    }
    VTempFileOps::RemoveTree(m_Folder);
    m_Folder.clear();
    m_TempName.clear();
    m_CopyPath.clear();
}

VTempFileCopy::~VTempFileCopy()
{
    if (!m_IsCopy || m_Folder.empty())
        return;
    // The folder is this object's alone: whatever a reader left beside the
    // copy goes with it.
    VTempFileOps::RemoveFile(m_CopyPath);
    VTempFileOps::RemoveTree(m_Folder);
}
