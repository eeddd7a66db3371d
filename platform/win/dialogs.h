// Message boxes and file dialogs behind one interface, so that the workflows ask through it
// and tests answer in place of the user (ScriptedDialogs in platform/win/scripted.h).
#pragma once

#include <QString>

#include "platform/win/codes.h"
#include "platform/win/types.h"

class QWidget;

namespace win {

// Common dialog flags.
inline constexpr long cdlOFNReadOnly = 0x1;
inline constexpr long cdlOFNOverwritePrompt = 0x2;
inline constexpr long cdlOFNHideReadOnly = 0x4;
inline constexpr long cdlOFNNoChangeDir = 0x8;
inline constexpr long cdlOFNPathMustExist = 0x800;
inline constexpr long cdlOFNFileMustExist = 0x1000;

// The settings of one file dialog, as the common dialog control holds them.
struct FileDialogRequest {
  QString dialogTitle;
  QString initDir;
  QString fileName;    // preset name
  QString filter;      // "Description|pattern|Description|pattern..."
  QString defaultExt;  // ".tpk" or "tpk"
  long flags = 0;
};

class Dialogs {
 public:
  virtual ~Dialogs() = default;
  // Shows a modal message box; returns the button pressed (vbOK ...).
  virtual int MsgBox(const QString& prompt, int buttons, const QString& title) = 0;
  // Modal file dialogs; the chosen file's full path, empty when cancelled.
  virtual QString ShowSave(const FileDialogRequest& request) = 0;
  virtual QString ShowOpen(const FileDialogRequest& request) = 0;
};

// The common dialog control: its properties, and ShowSave/ShowOpen through a Dialogs. After a
// show FileName holds the chosen path, or is empty when the user cancelled.
struct CommonDialog {
  QString DialogTitle;
  QString InitDir;
  QString FileName;
  QString Filter;
  QString DefaultExt;
  long Flags = 0;

  void ShowSave(Dialogs& dialogs);
  void ShowOpen(Dialogs& dialogs);
};

// Whether a path chosen in a file dialog passes its flags: with cdlOFNPathMustExist its folder
// must exist (the real dialog refuses the choice otherwise and stays open).
bool PathPassesDialogFlags(const QString& chosen, long flags);

// The real dialogs over QMessageBox and QFileDialog, parented to `owner` (may be null).
class QtDialogs : public Dialogs {
 public:
  explicit QtDialogs(QWidget* owner = nullptr) : owner_(owner) {}
  int MsgBox(const QString& prompt, int buttons, const QString& title) override;
  QString ShowSave(const FileDialogRequest& request) override;
  QString ShowOpen(const FileDialogRequest& request) override;

 private:
  QWidget* owner_;
};

// The text as a message box shows it: a zero-width break after every path separator and
// within any run of 40 characters without a blank, so that long names wrap instead of being
// clipped. Nothing visible changes.
QString WrappableText(const QString& text);

// "Quarvel pack images (*.tpk)|*.tpk" in Qt's filter form: "Quarvel pack images (*.tpk)".
QString QtFilterFrom(const QString& filter);

}  // namespace win
