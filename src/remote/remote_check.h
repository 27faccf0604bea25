#pragma once

#include <QString>

namespace zelt {

class CurlSession;

// How the remote folder answered "Testar": empty `failure` when it exists and
// a small file could be written into it and removed again.
struct FolderCheck {
  bool ok() const { return failure.isEmpty(); }
  QString failure;  // which check failed, in Portuguese, with the server's words
};

// Lists `folder` (it must exist), writes a small file under a name of its own
// there, then removes it. A time-out or an untrusted identity leaves as its
// error; every other refusal becomes the failure text of the check it ended.
FolderCheck checkRemoteFolder(CurlSession& session, const QString& folder);

}  // namespace zelt
