#pragma once
// Conversions between the program's strings and Qt's, for the window layer only.
// Messages and captions are UTF-8; file names are the system's bytes.

#include <QByteArray>
#include <QFile>
#include <QString>
#include <string>

namespace morvane {

inline QString ToQString(const std::string& text) { return QString::fromStdString(text); }
inline std::string FromQString(const QString& text) { return text.toStdString(); }

inline QString FileNameToQString(const std::string& name) {
  return QFile::decodeName(QByteArray(name.data(), static_cast<qsizetype>(name.size())));
}
inline std::string FileNameFromQString(const QString& name) {
  return QFile::encodeName(name).toStdString();
}

}  // namespace morvane
