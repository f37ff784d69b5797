/*
 * Zeroes every field but the key; the constructor runs it, so unset fields read as empty or 0.
 */
#include "wire/VChangeFileRequest.h"

#include <cstring>

void VChangeFileRequest::Clear() {
  std::memset(RealFileName, 0, sizeof RealFileName);
  std::memset(UserComment, 0, sizeof UserComment);
  RealFileAttr = 0;
  std::memset(&Modified, 0, sizeof Modified);
  SubVersionFileSize = 0;
  BlockSize = 0;
  Mode = 0;
  Reserved = 0;
}
