// The contents view's data: one captured run of the inspector, its JSON read with Qt's reader.
// A name's characters stand for the bytes of the pack's name field; bytes that would not show
// are written as \xNN, as the inspector's own text report writes them.
#include "frontend/ImageContents.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include "platform/win/captured.h"
#include "platform/win/types.h"

namespace frontend {

namespace {

constexpr win::DWORD kWhole = 0;
constexpr win::DWORD kDamaged = 1;

ImageContents Problem(const QString& text) {
  ImageContents contents;
  contents.problem = text;
  return contents;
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

}  // namespace

ImageContents ParseImageContents(const QByteArray& json) {
  QJsonParseError error;
  const QJsonDocument document = QJsonDocument::fromJson(json, &error);
  const QJsonObject o = document.object();
  if (error.error != QJsonParseError::NoError || !document.isObject() || !o.contains("file_size") ||
      !o.value("blocks_by_kind").isArray() || !o.value("data_files").isArray() ||
      !o.value("damage").isArray())
    return Problem(QStringLiteral("The report of tpkinfo could not be read."));
  ImageContents contents;
  contents.read = true;
  contents.fileSize = o.value("file_size").toInteger();
  contents.imageLength =
      o.value("image_length").isNull() ? -1 : o.value("image_length").toInteger();
  for (const QJsonValue v : o.value("blocks_by_kind").toArray()) {
    const QJsonObject k = v.toObject();
    contents.kinds.append({k.value("kind").toInt(), k.value("procedure").toBool(),
                           k.value("live").toInteger(), k.value("deleted").toInteger()});
  }
  for (const QJsonValue v : o.value("data_files").toArray()) {
    const QJsonObject d = v.toObject();
    contents.dataFiles.append(
        {d.value("record_type").toInt(),
         d.value("name").isNull() ? QString() : ShownName(d.value("name").toString()),
         d.value("live").toInteger(), d.value("deleted").toInteger()});
  }
  for (const QJsonValue v : o.value("damage").toArray()) {
    const QJsonObject d = v.toObject();
    contents.damage.append({d.value("offset").toInteger(), d.value("what").toString()});
  }
  return contents;
}

ImageContents ReadImageContents(const QString& programFolder, const QString& image) {
  const QString inspector = programFolder + QLatin1Char('/') + kInspectorName;
  win::CapturedRun run;
  try {
    // The words go apart, so that any file name reaches the inspector as it stands.
    run = win::RunCaptured(inspector, {QStringLiteral("--json"), QStringLiteral("--"), image});
  } catch (const win::RuntimeError&) {
    return Problem(QStringLiteral("tpkinfo was not found in the program folder:\n") +
                   programFolder);
  }
  if (run.timedOut) return Problem(QStringLiteral("tpkinfo did not finish in time."));
  if (run.exitCode != kWhole && run.exitCode != kDamaged)
    return Problem(
        QStringLiteral("tpkinfo could not read the image (exit code %1).").arg(run.exitCode));
  return ParseImageContents(run.output);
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

}  // namespace frontend
