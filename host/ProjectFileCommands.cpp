#include "host/ProjectFileCommands.h"

#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include <atomic>

namespace quorvant::host {

namespace {

std::atomic<long long> gFailAfter{-1};

std::string readError(const std::string& path, const QString& error) {
    return "Failed to read project file '" + path + "': " + error.toStdString();
}

std::string writeError(const std::string& path, const QString& error) {
    return "Failed to write project file '" + path + "': " + error.toStdString();
}

}  // namespace

namespace testing {
void failWritesAfter(long long bytes) { gFailAfter = bytes; }
}  // namespace testing

Result<QByteArray> readProjectFile(const std::string& path) {
    const QString qpath = QString::fromStdString(path);
    if (QFileInfo(qpath).isDir()) return Error{readError(path, "Is a directory")};
    QFile file(qpath);
    if (!file.open(QIODevice::ReadOnly)) return Error{readError(path, file.errorString())};
    QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError) return Error{readError(path, file.errorString())};
    return bytes;
}

Status writeProjectFile(const std::string& path, const QByteArray& bytes) {
    // QSaveFile writes a temporary file beside the target, syncs it to disk on commit and renames it
    // over the target; on any failure the temporary file is removed and the target left untouched.
    QSaveFile file(QString::fromStdString(path));
    if (!file.open(QIODevice::WriteOnly)) return Error{writeError(path, file.errorString())};
    constexpr qsizetype kChunk = 4 << 20;
    for (qsizetype offset = 0; offset < bytes.size(); offset += kChunk) {
        const qsizetype length = std::min(kChunk, bytes.size() - offset);
        const long long failAfter = gFailAfter.load();
        if (failAfter >= 0 && offset + length > failAfter) {
            file.cancelWriting();
            return Error{writeError(path, "No space left on device")};
        }
        if (file.write(bytes.constData() + offset, length) != length) {
            const QString error = file.errorString();
            file.cancelWriting();
            return Error{writeError(path, error)};
        }
    }
    if (!file.commit()) return Error{writeError(path, file.errorString())};
    return ok();
}

Result<Json> read_project_file(const Json& args) {
    if (!args.is_object() || !args.contains("path") || !args["path"].is_string())
        return Error{"invalid args `path` for command `read_project_file`: expected a string"};
    auto bytes = readProjectFile(args["path"].get<std::string>());
    if (!bytes) return Error{bytes.error()};
    Json array = Json::array();
    for (char c : *bytes) array.push_back(static_cast<unsigned char>(c));
    return array;
}

Result<Json> write_project_file(const Json& args) {
    if (!args.is_object() || !args.contains("path") || !args["path"].is_string())
        return Error{"invalid args `path` for command `write_project_file`: expected a string"};
    const Json& list = args.contains("bytes") ? args["bytes"] : Json();
    if (!list.is_array()) return Error{"invalid args `bytes` for command `write_project_file`: expected an array"};
    QByteArray bytes;
    bytes.reserve(static_cast<qsizetype>(list.size()));
    for (const Json& v : list) {
        if (!v.is_number_integer() || v.get<long long>() < 0 || v.get<long long>() > 255)
            return Error{"invalid args `bytes` for command `write_project_file`: expected byte values 0-255"};
        bytes.append(static_cast<char>(v.get<long long>()));
    }
    auto written = writeProjectFile(args["path"].get<std::string>(), bytes);
    if (!written) return Error{written.error()};
    return Json(nullptr);
}

}  // namespace quorvant::host
