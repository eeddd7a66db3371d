// The common dialog and the real message boxes and file dialogs.
#include "platform/win/dialogs.h"

#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QMessageBox>
#include <QPushButton>

namespace win {

void CommonDialog::ShowSave(Dialogs& dialogs) {
  FileName = dialogs.ShowSave(
      FileDialogRequest{DialogTitle, InitDir, FileName, Filter, DefaultExt, Flags});
}

void CommonDialog::ShowOpen(Dialogs& dialogs) {
  FileName = dialogs.ShowOpen(
      FileDialogRequest{DialogTitle, InitDir, FileName, Filter, DefaultExt, Flags});
}

QString QtFilterFrom(const QString& filter) {
  QStringList parts = filter.split(QLatin1Char('|'));
  QStringList out;
  for (qsizetype i = 0; i + 1 < parts.size(); i += 2) {
    QString description = parts[i];
    QString patterns = parts[i + 1];
    patterns.replace(QLatin1Char(';'), QLatin1Char(' '));
    // Qt takes the patterns from the parentheses; add them when the text has none.
    if (!description.contains(QLatin1Char('('))) description += " (" + patterns + ")";
    out << description;
  }
  return out.join(QStringLiteral(";;"));
}

QString WrappableText(const QString& text) {
  // A zero-width space is a line-break opportunity that draws nothing.
  constexpr QChar kBreak(0x200B);
  constexpr int kLongestRun = 40;
  QString out;
  out.reserve(text.size() + text.size() / 8);
  int run = 0;  // characters since the last place a line may break
  for (QChar c : text) {
    if (run >= kLongestRun && !c.isSpace()) {
      out += kBreak;
      run = 0;
    }
    out += c;
    if (c.isSpace()) {
      run = 0;
    } else if (c == QLatin1Char('/') || c == QLatin1Char('\\')) {
      out += kBreak;
      run = 0;
    } else {
      ++run;
    }
  }
  return out;
}

int QtDialogs::MsgBox(const QString& prompt, int buttons, const QString& title) {
  QMessageBox box(owner_);
  box.setWindowTitle(title);
  box.setTextFormat(Qt::PlainText);
  // Long paths and names without blanks wrap instead of being cut off at the screen's edge.
  box.setText(WrappableText(prompt));
  switch (buttons & 0x70) {
    case vbCritical: box.setIcon(QMessageBox::Critical); break;
    case vbQuestion: box.setIcon(QMessageBox::Question); break;
    case vbExclamation: box.setIcon(QMessageBox::Warning); break;
    case vbInformation: box.setIcon(QMessageBox::Information); break;
    default: box.setIcon(QMessageBox::NoIcon); break;
  }
  struct Choice {
    QMessageBox::StandardButton button;
    int result;
  };
  std::vector<Choice> choices;
  switch (buttons & 7) {
    case vbOKCancel: choices = {{QMessageBox::Ok, vbOK}, {QMessageBox::Cancel, vbCancel}}; break;
    case vbAbortRetryIgnore:
      choices = {{QMessageBox::Abort, vbAbort},
                 {QMessageBox::Retry, vbRetry},
                 {QMessageBox::Ignore, vbIgnore}};
      break;
    case vbYesNoCancel:
      choices = {
          {QMessageBox::Yes, vbYes}, {QMessageBox::No, vbNo}, {QMessageBox::Cancel, vbCancel}};
      break;
    case vbYesNo: choices = {{QMessageBox::Yes, vbYes}, {QMessageBox::No, vbNo}}; break;
    case vbRetryCancel:
      choices = {{QMessageBox::Retry, vbRetry}, {QMessageBox::Cancel, vbCancel}};
      break;
    default: choices = {{QMessageBox::Ok, vbOK}}; break;
  }
  for (const Choice& c : choices) box.addButton(c.button);
  size_t defaultIndex = (buttons & vbDefaultButton3) ? 2 : (buttons & vbDefaultButton2) ? 1 : 0;
  if (defaultIndex >= choices.size()) defaultIndex = 0;
  box.setDefaultButton(choices[defaultIndex].button);
  // Escape answers like the cancel button when there is one, else like the default.
  box.exec();
  QAbstractButton* clicked = box.clickedButton();
  for (const Choice& c : choices) {
    if (clicked == box.button(c.button)) return c.result;
  }
  for (const Choice& c : choices) {
    if (c.result == vbCancel) return vbCancel;
  }
  return choices[defaultIndex].result;
}

bool PathPassesDialogFlags(const QString& chosen, long flags) {
  return (flags & cdlOFNPathMustExist) == 0 || QFileInfo(QFileInfo(chosen).absolutePath()).isDir();
}

namespace {

QString RunFileDialog(QWidget* owner, const FileDialogRequest& request, bool save) {
  QFileDialog dialog(owner, request.dialogTitle);
  dialog.setAcceptMode(save ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
  dialog.setFileMode(save ? QFileDialog::AnyFile : QFileDialog::ExistingFile);
  if (!request.initDir.isEmpty()) dialog.setDirectory(request.initDir);
  if (!request.filter.isEmpty()) dialog.setNameFilter(QtFilterFrom(request.filter));
  QString ext = request.defaultExt;
  if (ext.startsWith(QLatin1Char('.'))) ext.remove(0, 1);
  if (!ext.isEmpty()) dialog.setDefaultSuffix(ext);
  // The common dialog asks before overwriting only when told to.
  if ((request.flags & cdlOFNOverwritePrompt) == 0)
    dialog.setOption(QFileDialog::DontConfirmOverwrite);
  if (!request.fileName.isEmpty()) dialog.selectFile(request.fileName);
  for (;;) {
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return QString();
    const QString chosen = dialog.selectedFiles().front();
    // The path must exist: a name typed into a folder that is not there is refused, and the
    // dialog stays for another choice.
    if (PathPassesDialogFlags(chosen, request.flags)) return chosen;
    const QString folder = QFileInfo(chosen).absolutePath();
    QMessageBox::warning(&dialog,
                         request.dialogTitle.isEmpty() ? dialog.windowTitle() : request.dialogTitle,
                         QStringLiteral("The folder\n%1\ndoes not exist.\nChoose a folder that "
                                        "exists.")
                             .arg(QDir::toNativeSeparators(folder)));
    dialog.setDirectory(QFileInfo(folder).dir().exists() ? QFileInfo(folder).path()
                                                         : request.initDir);
  }
}

}  // namespace

QString QtDialogs::ShowSave(const FileDialogRequest& request) {
  return RunFileDialog(owner_, request, true);
}

QString QtDialogs::ShowOpen(const FileDialogRequest& request) {
  return RunFileDialog(owner_, request, false);
}

}  // namespace win
