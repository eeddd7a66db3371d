// The restore on Linux: the shared restore (frontend/restore_core.h) over the window's
// services (frontend/LayerHost.h); the QString forms of its pieces for the window and the
// tests.
#include "frontend/RestoreWorkflow.h"

#include "frontend/LayerHost.h"
#include "frontend/restore_core.h"

namespace frontend {

using layer::Q;
using layer::S;

QString RestoreCommandLine(const QString& shortBase, bool com2) {
  return Q(restore::RestoreCommandLine(S(shortBase), com2));
}

QString DescriptionFile(win::FileSystemObject& fs, const QString& image) {
  return fs.BuildPath(fs.GetParentFolderName(image),
                      fs.GetBaseName(image) + QStringLiteral(".txt"));
}

bool IsRestorableImage(const QByteArray& header, qint64 fileSize) {
  return restore::IsRestorableImage(std::string_view(header.constData(), header.size()), fileSize);
}

RestoreStart StartRestore(const WorkflowServices& s, const QString& image) {
  layer::LayerHost host(s);
  const restore::RestoreStart start = restore::StartRestore(host, S(image));
  RestoreStart out;
  out.description = Q(start.description);
  switch (start.next) {
    case restore::RestoreStart::Next::Removed: out.next = RestoreStart::Next::Removed; break;
    case restore::RestoreStart::Next::ShowDescription:
      out.next = RestoreStart::Next::ShowDescription;
      break;
    case restore::RestoreStart::Next::Restore: out.next = RestoreStart::Next::Restore; break;
  }
  return out;
}

RestoreResult RestoreImage(const WorkflowServices& s, const QString& image, bool com2) {
  layer::LayerHost host(s);
  return RestoreResult{restore::RestoreImage(host, S(image), com2).removeFirstEntry};
}

}  // namespace frontend
