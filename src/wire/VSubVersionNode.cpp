/*
 * Builds a version-tree node whose comment is copied into the fixed field through VFixedText,
 * keeping at most kMaxComment characters.
 */
#include "wire/VSubVersionNode.h"

#include "wire/VFixedText.h"

VSubVersionNode::VSubVersionNode(int32_t parent, int32_t version, const std::string& comment)
    : hParentVersion(parent), hSubVersion(version) {
  VFixedText::Set(UserComment, comment.c_str(), kMaxComment);
}
