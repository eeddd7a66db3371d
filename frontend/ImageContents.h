// What a pack image holds, for the Restore tab's contents view: the image inspector's JSON
// report (tpkinfo --json, from the program folder), read in the background while the window
// goes on, and the panel's text made from it: the image's size, its blocks by kind, its data
// files with their live and deleted records, and any damage with its offset.
#pragma once

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QString>
#include <QTimer>

#include "platform/win/captured.h"

class QEventLoop;
class QProcess;

namespace frontend {

// The inspector's file name in the program folder.
inline const QString kInspectorName = QStringLiteral("tpkinfo");

// How long the inspector may take before the view gives up on it, and how much of its output
// is kept: those of a captured run.
inline constexpr int kContentsDeadlineMs = win::kCapturedDeadlineMs;
inline constexpr qsizetype kContentsOutputLimit = win::kCapturedOutputLimit;

struct ImageContents {
  bool read = false;  // false: `problem` says why nothing is known
  QString problem;

  qint64 fileSize = 0;
  qint64 imageLength = -1;  // -1: the file is too short to say
  struct Kind {
    int kind = 0;
    bool procedure = false;
    qint64 live = 0;
    qint64 deleted = 0;
  };
  QList<Kind> kinds;
  struct DataFile {
    int recordType = 0;
    QString name;  // shown form; empty without a data file header
    qint64 live = 0;
    qint64 deleted = 0;
  };
  QList<DataFile> dataFiles;
  struct Damage {
    qint64 offset = 0;
    QString what;
  };
  QList<Damage> damage;
};

// The report of `tpkinfo --json`; read false when it is not one.
ImageContents ParseImageContents(const QByteArray& json);

// One run of the inspector of a program folder on one image at a time, without holding up the
// window: Start returns at once and Finished brings the contents (or why there are none) when
// the run has ended; when there is no inspector to start, Finished comes before Start returns.
// A Start while a run is going on ends that run first; Cancel ends it without a Finished.
// Past the deadline the inspector is killed and the contents say so.
class ContentsReader : public QObject {
  Q_OBJECT
 public:
  explicit ContentsReader(QObject* parent = nullptr);
  ~ContentsReader() override;

  void Start(const QString& programFolder, const QString& image,
             int deadlineMs = kContentsDeadlineMs);
  void Cancel();
  bool Running() const { return process_ != nullptr; }
  // The image of the run going on, or of the last one.
  const QString& Image() const { return image_; }
  // Lets the window's messages be processed until the run going on has ended (Finished) or
  // was cancelled; at once without one. For a caller that needs the report in place when it
  // goes on (the screenshots), never for a click.
  void WaitForEnd();

 signals:
  void Finished(const QString& image, const frontend::ImageContents& contents);

 private:
  void TakeOutput();
  void Ended(int exitCode, bool crashed);
  void Finish(const ImageContents& contents);

  QProcess* process_ = nullptr;    // the run going on; null between runs
  QEventLoop* waiting_ = nullptr;  // WaitForEnd's, while it waits
  QTimer deadline_;
  QString programFolder_;
  QString image_;
  QByteArray output_;
  bool timedOut_ = false;
};

// The panel's text; `fileName` heads it.
QString ContentsText(const ImageContents& contents, const QString& fileName);

// The panel's text while the inspector runs.
QString ReadingText(const QString& fileName);

}  // namespace frontend
