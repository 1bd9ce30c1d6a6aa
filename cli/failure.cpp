/*
 * Builds the one-line report of an engine failure. reportFailure joins the file, the status number
 * and the engine's message converted from GBK, then appends likelyCause's English hint in
 * parentheses when there is one. likelyCause derives the main and auxiliary file names from the
 * GBK name. For the status codes that concern files, it inspects them with stat and access only.
 */
#include "cli/failure.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "cli/output.h"
#include "cli/paths.h"
#include "db/database.h"
#include "db/status.h"
#include "value/encoding.h"

namespace sgb::cli {

namespace {

const char* const RETRY_WITH_WAIT = ": retry with --wait MS";

// What is wrong with a file that could not be opened, found by looking at
// it: "" when nothing is (the failure lies elsewhere).  what names the file
// in the message, e.g. "notes.EDB" or "the auxiliary file notes.EDT".
std::string accessProblem(const std::string& path, const std::string& what, bool writing) {
  // The checks follow the path: stat failures tell a missing file, a path component that is not a
  // folder, and a closed folder above. After that come a folder, read access, and write access
  // only when writing. Any other errno gives "", so no cause is guessed.
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) {
    if (errno == ENOENT) return what + " does not exist";
    if (errno == ENOTDIR) return "a part of the path of " + what + " is not a folder";
    if (errno == EACCES) return "permission denied on a folder above " + what;
    return "";
  }
  if (S_ISDIR(st.st_mode)) return what + " is a folder, not a file";
  if (::access(path.c_str(), R_OK) != 0) {
    return errno == EACCES ? "permission denied: you may not read " + what : "";
  }
  if (writing && ::access(path.c_str(), W_OK) != 0) {
    if (errno == EROFS) return what + " lies on a read-only file system";
    if (errno == EACCES) return what + " is read-only (no write permission)";
  }
  return "";
}

}  // namespace

std::string likelyCause(int32_t status, const FailurePlace& place) {
  // The main name is completed as the engine's open completes it, and the auxiliary name is
  // derived from that completed name.
  const std::string mainGbk = std::string(completeDatabaseName(place.gbkName.c_str()).view());
  const std::string mainPath = pathOfName(mainGbk);
  const std::string mainShown = shownName(mainGbk);
  const std::string auxGbk = std::string(auxiliaryFileName(mainGbk.c_str()).view());
  const std::string auxShown = "the auxiliary file " + shownName(auxGbk);
  switch (status) {
    case Status::CreateFailed:
      // A failed create has a known cause only when the file already exists; otherwise no cause is
      // given.
      return ::access(mainPath.c_str(), F_OK) == 0 ? mainShown + " exists: create never overwrites a file" : "";
    case Status::AuxCreateFailed:
      return ::access(pathOfName(auxGbk).c_str(), F_OK) == 0
                 ? auxShown + " exists: create never overwrites a file"
                 : "";
    case Status::FileNotFound:
    case Status::InvalidPath:
    case Status::AccessDenied:
      return accessProblem(mainPath, mainShown, place.writing);
    case Status::SharingViolation:
      // Both lock statuses and the sharing violation suggest --wait, since another process holds
      // the file.
      return std::string("another process has the file open and shares it with nobody") +
             RETRY_WITH_WAIT;
    case Status::LockViolation:
    case Status::LockFailed:
      return std::string("another process holds a lock") + RETRY_WITH_WAIT;
    case Status::DiskFull:
      return "the disk is full";
    case Status::AuxReadFailed:
      return accessProblem(pathOfName(auxGbk), auxShown, place.writing);
    case Status::BadPassword:
      // passwordGiven chooses between "wrong password" and the ways of giving one.
      if (place.passwordGiven) return "wrong password";
      return "the database is protected: give its password with --password-file FILE, "
             "the environment variable SGBDB_PASSWORD or --password P";
    default:
      return "";
  }
}

// Example line: "sgbdb: notes.edb: -13 MESSAGE (cause)". It always returns EXIT_FAILED, so callers
// return its result directly.
int reportFailure(int32_t status, const FailurePlace& place) {
  std::string line = "sgbdb: " + place.file + ": " + std::to_string(status) + " " +
                     gbkToUtf8(statusMessage(status));
  const std::string cause = likelyCause(status, place);
  if (!cause.empty()) line += " (" + cause + ")";
  printErr(line + "\n");
  return EXIT_FAILED;
}

}  // namespace sgb::cli
