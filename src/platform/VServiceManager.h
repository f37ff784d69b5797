#pragma once
// The seam to the service manager (systemd) and the system log.
//
// Under systemd (NOTIFY_SOCKET or INVOCATION_ID set) the server reports its
// state with notification datagrams ("READY=1", "STOPPING=1", "STATUS=...")
// to $NOTIFY_SOCKET. Notices that the original system put in the event log go
// to syslog. Unit files are written and removed in $DKSRV_UNIT_DIR (default
// /etc/systemd/system). All functions are thread-safe.
#include <string>

class VServiceManager {
 public:
  // True when systemd started this process.
  static bool IsUnderServiceManager();
  // Sends one notification ("READY=1", ...); false when there is no socket
  // or the send failed.
  static bool Notify(const std::string& state);

  // The system log under `ident`.
  static void OpenSystemLog(const std::string& ident);
  static void CloseSystemLog();
  // One notice; `error` selects the error level, else information.
  static void SystemLog(bool error, const std::string& text);

  // Folder of the unit files, ending in '/'.
  static std::string UnitDirectory();
  static std::string UnitPath(const std::string& serviceName);
  // True when a unit of that name exists in the unit folder or in the
  // folders systemd loads units from ("mssqlserver" finds
  // "mssqlserver.service").
  static bool UnitExists(const std::string& name);
  // Writes the unit file atomically; false on any failure.
  static bool WriteUnit(const std::string& serviceName, const std::string& content);
  static bool RemoveUnit(const std::string& serviceName);
  // Asks systemd to reload its units when it runs and the units are its own
  // folder's (not $DKSRV_UNIT_DIR); failure is harmless.
  static void ReloadUnits();

  // Paths in a unit file. systemd reads a unit as UTF-8 lines: a path with
  // a control character (a line break above all) or bytes that are not
  // UTF-8 cannot be written into one, nor one whose end the line parser
  // would drop or join to the next line (white space, a backslash). It
  // takes only absolute paths (a value that starts otherwise, with a blank,
  // '-' or '~', means something else to it), refuses a ".." component, and
  // none longer than the system's path limit.
  static bool CanWritePath(const std::string& path);
  // The same for the program a unit runs (ExecStart=), whose path systemd
  // refuses with a quote (' or ") or a backslash in it, quoted or not.
  static bool CanRunProgramAt(const std::string& path);
  // One quoted word of a list setting (ExecStart=, ReadWritePaths=,
  // RequiresMountsFor=): in double quotes, '\' and '"' escaped, '%' (a
  // specifier) doubled; `prefix` ("-": ignored when missing) goes inside the
  // quotes, where systemd looks for it.
  static std::string QuotedPath(const std::string& path, const std::string& prefix = "");
  // A setting that takes its whole value as one path (WorkingDirectory=):
  // only '%' doubled.
  static std::string LiteralPath(const std::string& path);
};
