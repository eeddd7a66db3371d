// The contents view's data: one run of the inspector in the background, its output read as it
// arrives. Its report, the verdict on the run and the panel's texts are the shared ones of
// frontend/contents_core.h, which the Windows window uses too; this side turns them into Qt's
// types.
#include "frontend/ImageContents.h"

#include <QEventLoop>
#include <QProcess>

#include <string>
#include <string_view>
#include <utility>

#include "frontend/contents_core.h"
#include "platform/win/process.h"

namespace frontend {

namespace {

// The exit code that a run ended by a signal gets, as a captured run gives it.
constexpr int kSignalledExitCode = 128 + 9;

static_assert(kContentsDeadlineMs == contents::kDeadlineMs);
static_assert(kContentsOutputLimit == qsizetype(contents::kOutputLimit));

QString FromUtf8(const std::string& text) { return QString::fromStdString(text); }

ImageContents FromCore(const contents::Contents& core) {
  ImageContents c;
  c.read = core.read;
  c.problem = FromUtf8(core.problem);
  c.fileSize = core.fileSize;
  c.imageLength = core.imageLength;
  for (const contents::Contents::Kind& k : core.kinds)
    c.kinds.append({k.kind, k.procedure, k.live, k.deleted});
  for (const contents::Contents::DataFile& d : core.dataFiles)
    c.dataFiles.append({d.recordType, FromUtf8(d.name), d.live, d.deleted});
  for (const contents::Contents::Damage& d : core.damage)
    c.damage.append({d.offset, FromUtf8(d.what)});
  return c;
}

contents::Contents ToCore(const ImageContents& c) {
  contents::Contents core;
  core.read = c.read;
  core.problem = c.problem.toStdString();
  core.fileSize = c.fileSize;
  core.imageLength = c.imageLength;
  for (const ImageContents::Kind& k : c.kinds)
    core.kinds.push_back({k.kind, k.procedure, k.live, k.deleted});
  for (const ImageContents::DataFile& d : c.dataFiles)
    core.dataFiles.push_back({d.recordType, d.name.toStdString(), d.live, d.deleted});
  for (const ImageContents::Damage& d : c.damage)
    core.damage.push_back({d.offset, d.what.toStdString()});
  return core;
}

ImageContents NotFound(const QString& programFolder) {
  return FromCore(contents::NotFound(programFolder.toStdString()));
}

}  // namespace

ImageContents ParseImageContents(const QByteArray& json) {
  return FromCore(contents::Parse(std::string_view(json.constData(), std::size_t(json.size()))));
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
  Finish(FromCore(
      contents::FromRun(crashed ? kSignalledExitCode : exitCode, timedOut_,
                        std::string_view(output_.constData(), std::size_t(output_.size())))));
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
  return FromUtf8(contents::Text(ToCore(c), fileName.toStdString()));
}

QString ReadingText(const QString& fileName) {
  return FromUtf8(contents::ReadingText(fileName.toStdString()));
}

}  // namespace frontend
