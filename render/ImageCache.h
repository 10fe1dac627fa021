// Process-wide cache of decoded images keyed by their media's content, and of the outline rings
// built from them. Lookups are cheap for a buffer seen before and safe from any thread. The cache
// holds at most its budget of decoded pixels: past it, the images used least recently are dropped
// (and decoded again when next needed); images handed out stay valid, as QImage shares its pixels.
#pragma once

#include <QColor>
#include <QImage>

#include <chrono>
#include <cstddef>
#include <cstdint>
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

    static constexpr std::size_t kDefaultBudgetBytes = std::size_t{512} << 20;
    static constexpr std::chrono::milliseconds kDefaultKeepRecent{2000};
    // The most decoded bytes (images and their outlines) kept. Making room for an image decoded in
    // the background (the viewport's) never drops one used within `keepRecent`: a view that needs more
    // than the budget keeps all it needs instead of dropping one image to decode another, drawing
    // again, and so on for ever. Making room for one decoded at once (loadNow: exports, thumbnails)
    // drops strictly the least recently used.
    void setBudget(std::size_t bytes, std::chrono::milliseconds keepRecent = kDefaultKeepRecent);
    std::size_t budget() const;
    // The decoded bytes held now, and how many images.
    std::size_t heldBytes() const;
    std::size_t heldImages() const;

private:
    struct Entry {
        std::shared_ptr<const Blob::Payload> media;  // owns the content the key points into
        QImage image;
        std::unordered_map<std::string, QImage> outlines;  // by colour and line width
        std::size_t bytes = 0;                             // the image's and the outlines' pixels
        mutable std::uint64_t lastUse = 0;                 // order of use
        mutable std::chrono::steady_clock::time_point usedAt;
    };
    struct Alias {
        std::weak_ptr<const Blob::Payload> media;
        const Entry* entry;
    };
    struct Pending {
        Blob url;
        std::vector<std::function<void(bool)>> callbacks;
    };

    const Entry* lookup(const Blob& dataUrl) const;                          // with mutex_ held
    const Entry* store(const Blob& dataUrl, QImage image, bool keepRecent);  // with mutex_ held
    void trim(const Entry* keep, bool keepRecent);                           // with mutex_ held: back within the budget
    void finishLoad(const Blob::Payload* key, std::optional<QImage> image);

    mutable std::mutex mutex_;
    std::unordered_map<std::string_view, std::unique_ptr<Entry>, LargeTextHash> byContent_;
    mutable std::unordered_map<const Blob::Payload*, Alias> byBuffer_;
    std::unordered_map<const Blob::Payload*, Pending> pending_;
    std::size_t budget_ = kDefaultBudgetBytes;
    std::chrono::milliseconds keepRecent_ = kDefaultKeepRecent;
    std::size_t held_ = 0;
    mutable std::uint64_t clock_ = 0;
};

}  // namespace quorvant
