// What a pack image holds, for the Restore tab's contents view: the image inspector's JSON
// report (tpkinfo --json, from the program folder), read through a captured run, and the
// panel's text made from it: the image's size, its blocks by kind, its data files with their
// live and deleted records, and any damage with its offset.
#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

namespace frontend {

// The inspector's file name in the program folder.
inline const QString kInspectorName = QStringLiteral("tpkinfo");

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

// Runs the inspector of `programFolder` on `image` and reads its report.
ImageContents ReadImageContents(const QString& programFolder, const QString& image);

// The panel's text; `fileName` heads it.
QString ContentsText(const ImageContents& contents, const QString& fileName);

}  // namespace frontend
