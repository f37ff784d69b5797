#pragma once
// CSCSecurity: security classes and the classes of single objects.
//
//   600 GetSecClass        long class -> VSecClassInfo (601: none, or 0)
//   601 GetSecClassList    nothing -> VSecClassVectorInfo
//   602 DeleteSecClass     long class -> nothing (604: the default class, or
//                          a class a document, folder or user still names)
//   603 CopySecClass       long class -> long new class ("Copy of " + name)
//   604 RenameSecClass     long class, string name (254) -> nothing (601)
//   605 SetSecClassRight   long class, long right bit, right list -> nothing
//   606 CreateSecClass     string name (254) -> long new class
//   611 SetObjectRights    key, VSecClassInfo -> nothing: the object's
//                          private class gets the lists, or a new class
//                          named after the object is made for it
//   612 (not served)       folder handle, long -> always the error reply
//                          naming no code (2, " (код ошибки неопределен)")
//   613 GetObjectsWithOwnSecurity  folder handle (unused), long principal,
//                          unsigned long mode (bit 2: narrow to the objects
//                          naming the principal) -> VSecObjectsArray
//   615 UpdateObjectsRightsForUserGroup  folder handle (unused), long
//                          principal, VSecObjectsArray -> nothing
//   616 RemoveObjectSecurity  key -> nothing: the object inherits again
//   617 ResetSubtreeSecurity  folder handle -> nothing: everything below
//                          the folder inherits again
//   618 SetObjectSecClass  key, long class -> nothing (601: no such class)
//   619 GetObjectSecClass  key -> long effective class
// A key names a document ('D') or a folder ('F'); any other key is refused
// with 1100.
//
// Rights: reading a class, the class list and an object's effective class
// is open to every session. Changing classes (602-606, 615) and reading a
// principal's rights over all objects (613, unless the principal is the
// session's user) need a member of the administrators group. 611, 616 and
// 618 need the change-security right on the object, 617 the change-security
// and view rights on the folder and everything below it; administrators
// pass. A refusal answers 600 and changes nothing. Each handler reads its
// whole request before it checks anything.
//
// Every change is one transaction of the stores; the caches are cleared
// after it, so the next right check of any session sees it.
//
// Thread rules: each handler runs on its session's thread.
class VCommandContext;

class CSCSecurity {
 public:
  static void GetSecClass(VCommandContext& ctx);
  static void GetSecClassList(VCommandContext& ctx);
  static void DeleteSecClass(VCommandContext& ctx);
  static void CopySecClass(VCommandContext& ctx);
  static void RenameSecClass(VCommandContext& ctx);
  static void SetSecClassRight(VCommandContext& ctx);
  static void CreateSecClass(VCommandContext& ctx);
  static void SetObjectRights(VCommandContext& ctx);
  static void Unsupported612(VCommandContext& ctx);
  static void GetObjectsWithOwnSecurity(VCommandContext& ctx);
  static void UpdateObjectsRightsForUserGroup(VCommandContext& ctx);
  static void RemoveObjectSecurity(VCommandContext& ctx);
  static void ResetSubtreeSecurity(VCommandContext& ctx);
  static void SetObjectSecClass(VCommandContext& ctx);
  static void GetObjectSecClass(VCommandContext& ctx);
};
