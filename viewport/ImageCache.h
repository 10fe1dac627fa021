// Process-wide cache of decoded images keyed by their media's content, and of the outline rings
// built from them. Lookups are cheap for a buffer seen before and safe from any thread.
#pragma once

#include <QColor>
#include <QImage>

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/Json.h"

namespace quorvant {

class ImageCache {
public:
    static ImageCache& instance();

    // The decoded image, if it is cached.
    std::optional<QImage> find(const Blob& dataUrl) const;
    // Decodes on a worker thread and calls `done(ok)` on the application's thread afterwards.
    // Concurrent loads of one URL decode once; every caller's `done` is called.
    void loadAsync(const Blob& dataUrl, std::function<void(bool ok)> done);
    // Decodes now when not cached (exports and thumbnails, which must not wait for a redraw).
    std::optional<QImage> loadNow(const Blob& dataUrl);
    // The image stamped 16 times on a circle of radius max(1.5, lineWidth · 1.2), coloured, with the
    // image's own shape cut out: a ring of about that many image pixels. Nothing when not decoded.
    std::optional<QImage> outlineImage(const Blob& dataUrl, const QColor& color, double lineWidth);

    static std::optional<QImage> decode(const Blob& media);
    // True while decodes started by loadAsync have not reported back.
    bool hasPendingLoads() const;

private:
    struct Entry {
        std::shared_ptr<const Blob::Payload> media;  // owns the content the key points into
        QImage image;
    };
    struct Alias {
        std::weak_ptr<const Blob::Payload> media;
        const Entry* entry;
    };
    struct Pending {
        Blob url;
        std::vector<std::function<void(bool)>> callbacks;
    };

    const Entry* lookup(const Blob& dataUrl) const;  // with mutex_ held
    const Entry* store(const Blob& dataUrl, QImage image);  // with mutex_ held
    void finishLoad(const Blob::Payload* key, std::optional<QImage> image);

    mutable std::mutex mutex_;
    std::unordered_map<std::string_view, std::unique_ptr<Entry>, LargeTextHash> byContent_;
    mutable std::unordered_map<const Blob::Payload*, Alias> byBuffer_;
    std::unordered_map<const Blob::Payload*, Pending> pending_;
    std::unordered_map<std::string, QImage> outlines_;
};

}  // namespace quorvant
