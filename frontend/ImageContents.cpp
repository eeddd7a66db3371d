// The contents view's data: one run of the inspector in the background, its output read as it
// arrives, its JSON read with Qt's reader under the member names that tpkinfo writes
// (platform/win/tpkinfo_report.h). A name's characters stand for the bytes of the pack's name
// field; bytes that would not show are written as \xNN, as the inspector's own text report
// writes them.
#include "frontend/ImageContents.h"

#include <QEventLoop>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>

#include <utility>

#include "platform/win/process.h"
#include "platform/win/tpkinfo_report.h"

namespace frontend {

namespace {

namespace field = tpkinfo_report;

// The exit code that a run ended by a signal gets, as a captured run gives it.
constexpr int kSignalledExitCode = 128 + 9;

ImageContents Problem(const QString& text) {
  ImageContents contents;
  contents.problem = text;
  return contents;
}

ImageContents NotFound(const QString& programFolder) {
  return Problem(QStringLiteral("tpkinfo was not found in the program folder:\n") + programFolder);
}

QString ShownName(const QString& json) {
  QString shown;
  for (const QChar c : json) {
    const char16_t u = c.unicode();
    if (u >= 0x21 && u < 0x7F && u != '\\') {
      shown += c;
    } else {
      shown += QStringLiteral("\\x") +
               QString::number(u & 0xFF, 16).toUpper().rightJustified(2, QLatin1Char('0'));
    }
  }
  return shown;
}

QString Count(qint64 n, const char* one, const char* many) {
  return QStringLiteral("%1 %2").arg(n).arg(QString::fromLatin1(n == 1 ? one : many));
}

QJsonValue Field(const QJsonObject& o, const char* name) { return o.value(QLatin1String(name)); }

bool IsReport(const QJsonParseError& error, const QJsonDocument& document) {
  const QJsonObject o = document.object();
  return error.error == QJsonParseError::NoError && document.isObject() &&
         o.contains(QLatin1String(field::kFileSize)) && Field(o, field::kBlocksByKind).isArray() &&
         Field(o, field::kDataFiles).isArray() && Field(o, field::kDamage).isArray();
}

}  // namespace

ImageContents ParseImageContents(const QByteArray& json) {
  QJsonParseError error;
  const QJsonDocument document = QJsonDocument::fromJson(json, &error);
  if (!IsReport(error, document))
    return Problem(QStringLiteral("The report of tpkinfo could not be read."));
  const QJsonObject o = document.object();
  ImageContents contents;
  contents.read = true;
  contents.fileSize = Field(o, field::kFileSize).toInteger();
  contents.imageLength =
      Field(o, field::kImageLength).isNull() ? -1 : Field(o, field::kImageLength).toInteger();
  for (const QJsonValue v : Field(o, field::kBlocksByKind).toArray()) {
    const QJsonObject k = v.toObject();
    contents.kinds.append(
        {Field(k, field::kind::kKind).toInt(), Field(k, field::kind::kProcedure).toBool(),
         Field(k, field::kind::kLive).toInteger(), Field(k, field::kind::kDeleted).toInteger()});
  }
  for (const QJsonValue v : Field(o, field::kDataFiles).toArray()) {
    const QJsonObject d = v.toObject();
    const QJsonValue name = Field(d, field::data_file::kName);
    contents.dataFiles.append({Field(d, field::data_file::kRecordType).toInt(),
                               name.isNull() ? QString() : ShownName(name.toString()),
                               Field(d, field::data_file::kLive).toInteger(),
                               Field(d, field::data_file::kDeleted).toInteger()});
  }
  for (const QJsonValue v : Field(o, field::kDamage).toArray()) {
    const QJsonObject d = v.toObject();
    contents.damage.append(
        {Field(d, field::damage::kOffset).toInteger(), Field(d, field::damage::kWhat).toString()});
  }
  return contents;
}

ContentsReader::ContentsReader(QObject* parent) : QObject(parent) {
  deadline_.setSingleShot(true);
  connect(&deadline_, &QTimer::timeout, this, [this] {
    if (process_ == nullptr) return;
    timedOut_ = true;
    process_->kill();  // its end comes as for any run
  });
}

ContentsReader::~ContentsReader() {
  Cancel();
  // A run that was ended but has not gone yet goes with the reader.
  for (QProcess* ended : findChildren<QProcess*>(Qt::FindDirectChildrenOnly)) {
    if (ended->state() == QProcess::NotRunning) continue;
    ended->kill();
    ended->waitForFinished(5000);
  }
}

void ContentsReader::Start(const QString& programFolder, const QString& image, int deadlineMs) {
  Cancel();
  programFolder_ = programFolder;
  image_ = image;
  output_.clear();
  timedOut_ = false;
  // Found as a captured run finds a program given by its path: a file of that name.
  const QString inspector = win::ResolveProgram(programFolder + QLatin1Char('/') + kInspectorName);
  if (inspector.isEmpty()) return Finish(NotFound(programFolder));

  process_ = new QProcess(this);
  process_->setStandardInputFile(QProcess::nullDevice());
  process_->setStandardErrorFile(QProcess::nullDevice());
  connect(process_, &QProcess::readyReadStandardOutput, this, &ContentsReader::TakeOutput);
  connect(process_, &QProcess::finished, this, [this](int exitCode, QProcess::ExitStatus status) {
    Ended(exitCode, status == QProcess::CrashExit);
  });
  connect(process_, &QProcess::errorOccurred, this, [this](QProcess::ProcessError error) {
    if (error == QProcess::FailedToStart) Finish(NotFound(programFolder_));
  });
  deadline_.start(deadlineMs > 0 ? deadlineMs : kContentsDeadlineMs);
  // The words go apart, so that any file name reaches the inspector as it stands.
  process_->start(inspector, {QStringLiteral("--json"), QStringLiteral("--"), image},
                  QIODevice::ReadOnly);
}

void ContentsReader::WaitForEnd() {
  if (!Running()) return;
  QEventLoop loop;
  waiting_ = &loop;
  loop.exec();
  waiting_ = nullptr;
}

void ContentsReader::Cancel() {
  deadline_.stop();
  QProcess* run = std::exchange(process_, nullptr);
  if (run == nullptr) return;
  if (waiting_ != nullptr) waiting_->quit();
  run->disconnect(this);
  if (run->state() == QProcess::NotRunning) {
    run->deleteLater();
    return;
  }
  // It goes once it has ended; nobody waits for that.
  connect(run, &QProcess::finished, run, &QObject::deleteLater);
  connect(run, &QProcess::errorOccurred, run, &QObject::deleteLater);
  run->kill();
}

void ContentsReader::TakeOutput() {
  if (process_ == nullptr) return;
  const QByteArray more = process_->readAllStandardOutput();
  // Past the limit the rest is dropped; what is kept is then no report.
  output_ += more.left(kContentsOutputLimit - output_.size());
}

void ContentsReader::Ended(int exitCode, bool crashed) {
  TakeOutput();
  if (timedOut_) return Finish(Problem(QStringLiteral("tpkinfo did not finish in time.")));
  const int code = crashed ? kSignalledExitCode : exitCode;
  if (code != field::kExitWhole && code != field::kExitDamaged)
    return Finish(
        Problem(QStringLiteral("tpkinfo could not read the image (exit code %1).").arg(code)));
  Finish(ParseImageContents(output_));
}

void ContentsReader::Finish(const ImageContents& contents) {
  deadline_.stop();
  if (QProcess* ended = std::exchange(process_, nullptr)) {
    ended->disconnect(this);
    ended->deleteLater();
  }
  if (waiting_ != nullptr) waiting_->quit();
  emit Finished(image_, contents);
}

QString ContentsText(const ImageContents& c, const QString& fileName) {
  QStringList lines{fileName};
  if (!c.read) {
    lines << QString() << c.problem;
    return lines.join(QLatin1Char('\n'));
  }
  QString size = QStringLiteral("File size %1 bytes").arg(c.fileSize);
  if (c.imageLength >= 0) size += QStringLiteral(", image %1 bytes").arg(c.imageLength);
  lines << size << QString();

  if (c.kinds.isEmpty()) {
    lines << QStringLiteral("No blocks");
  } else {
    lines << QStringLiteral("Blocks by kind");
    for (const ImageContents::Kind& k : c.kinds) {
      QString line = QStringLiteral("  kind %1").arg(k.kind);
      if (k.procedure) line += QStringLiteral(" (procedure)");
      line += QStringLiteral(": ") + Count(k.live, "block", "blocks");
      if (k.deleted > 0) line += QStringLiteral(", %1 deleted").arg(k.deleted);
      lines << line;
    }
  }
  if (c.dataFiles.isEmpty()) {
    lines << QStringLiteral("No data files");
  } else {
    lines << QStringLiteral("Data files");
    for (const ImageContents::DataFile& d : c.dataFiles) {
      const QString name = d.name.isEmpty() ? QStringLiteral("(no header)") : d.name;
      lines << QStringLiteral("  %1 (type 0x%2): %3, %4 deleted")
                   .arg(name)
                   .arg(QString::number(d.recordType, 16)
                            .toUpper()
                            .rightJustified(2, QLatin1Char('0')))
                   .arg(Count(d.live, "record", "records"))
                   .arg(d.deleted);
    }
  }
  lines << QString();
  if (c.damage.isEmpty()) {
    lines << QStringLiteral("The image is whole.");
  } else {
    for (const ImageContents::Damage& d : c.damage)
      lines << QStringLiteral("Damaged at offset %1 (0x%2): %3")
                   .arg(d.offset)
                   .arg(QString::number(d.offset, 16).toUpper())
                   .arg(d.what);
  }
  return lines.join(QLatin1Char('\n'));
}

QString ReadingText(const QString& fileName) {
  return fileName + QStringLiteral("\n\nReading the image...");
}

}  // namespace frontend
