/*
 * Media are decoded into images held in one map by content, with a second map from payload address
 * to entry as a shortcut past hashing. A load first looks for a held image, decodes with the mutex
 * released, then takes it again to store the result and trim back towards the budget. Background
 * loads also pass through a pending map, where later requests for the same buffer add their
 * callback to the decode under way. Outline rings live inside their image's entry, count towards
 * its size and are dropped with it.
 */
#include "render/ImageCache.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QPainter>
#include <QThreadPool>

#include <cmath>
#include <numbers>

#include "core/Json.h"
#include "render/DataUrl.h"

namespace quorvant {

ImageCache& ImageCache::instance() {
    static ImageCache cache;
    return cache;
}

// Touches no member, so worker threads run it without the lock. The one pixel format takes four
// bytes a pixel: a 1000 by 500 image counts as 2,000,000 bytes against the budget.
std::optional<QImage> ImageCache::decode(const Blob& media) {
    const auto decoded = mediaBytes(media);
    if (!decoded) return std::nullopt;
    QImage image = QImage::fromData(decoded->bytes);
    if (image.isNull()) return std::nullopt;
    if (image.format() != QImage::Format_ARGB32_Premultiplied) {
        image = image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    }
    return image;
}

// Although const, this writes the shortcut map, the clock and the entry's time of use, so even a
// plain find needs the mutex.
const ImageCache::Entry* ImageCache::lookup(const Blob& media) const {
    const auto& payload = media.payload();
    if (!payload) return nullptr;
    // Most lookups come from the same shared medium again: no need to hash its whole content.
    if (auto alias = byBuffer_.find(payload.get()); alias != byBuffer_.end()) {
        // An address alone proves nothing once its medium is freed. An expired weak pointer locks
        // to null, which cannot equal the payload checked above.
        if (alias->second.media.lock() == payload) {
            alias->second.entry->lastUse = ++clock_;
            alias->second.entry->usedAt = std::chrono::steady_clock::now();
            return alias->second.entry;
        }
        byBuffer_.erase(alias);  // the address was reused by another medium
    }
    auto it = byContent_.find(media.content());
    if (it == byContent_.end()) return nullptr;
    // Separate buffers with equal content share one entry; this shortcut spares the next lookup of
    // this buffer the hash.
    byBuffer_[payload.get()] = Alias{payload, it->second.get()};
    it->second->lastUse = ++clock_;
    it->second->usedAt = std::chrono::steady_clock::now();
    return it->second.get();
}

const ImageCache::Entry* ImageCache::store(const Blob& media, QImage image, bool keepRecent) {
    // Another thread may have stored the same content while this image was being decoded; the
    // first one stays and the new one is discarded.
    if (const Entry* existing = lookup(media)) return existing;
    auto entry = std::make_unique<Entry>();
    entry->media = media.payload();
    entry->bytes = static_cast<std::size_t>(image.sizeInBytes());
    entry->image = std::move(image);
    entry->lastUse = ++clock_;
    entry->usedAt = std::chrono::steady_clock::now();
    const Entry* raw = entry.get();
    held_ += raw->bytes;
    byContent_.emplace(media.content(), std::move(entry));
    byBuffer_[media.payload().get()] = Alias{media.payload(), raw};
    // The new entry is exempt, so the returned pointer stays good even when this image alone
    // exceeds the budget.
    trim(raw, keepRecent);
    return raw;
}

void ImageCache::trim(const Entry* keep, bool keepRecent) {
    // Entries used after this moment are passed over. The largest possible time passes over none,
    // leaving plain least-recently-used order.
    const auto recent = keepRecent ? std::chrono::steady_clock::now() - keepRecent_
                                   : std::chrono::steady_clock::time_point::max();
    while (held_ > budget_ && byContent_.size() > 1) {
        auto oldest = byContent_.end();
        for (auto it = byContent_.begin(); it != byContent_.end(); ++it) {
            if (it->second.get() == keep || it->second->usedAt > recent) continue;
            if (oldest == byContent_.end() || it->second->lastUse < oldest->second->lastUse) oldest = it;
        }
        // What remains is exempt or recently used, so the cache stays over its budget for now.
        if (oldest == byContent_.end()) return;
        const Entry* gone = oldest->second.get();
        // Several shortcuts may hold a bare pointer to this entry, and they must go before it is
        // freed.
        std::erase_if(byBuffer_, [gone](const auto& alias) { return alias.second.entry == gone; });
        held_ -= gone->bytes;
        byContent_.erase(oldest);  // the key points into the entry's medium: erased with it
    }
}

void ImageCache::setBudget(std::size_t bytes, std::chrono::milliseconds keepRecent) {
    std::lock_guard lock(mutex_);
    budget_ = bytes;
    keepRecent_ = keepRecent;
    // Recent use gives no protection here, but one image always stays, even if it is larger than
    // the new budget.
    trim(nullptr, false);
}

std::size_t ImageCache::budget() const {
    std::lock_guard lock(mutex_);
    return budget_;
}

std::size_t ImageCache::heldBytes() const {
    std::lock_guard lock(mutex_);
    return held_;
}

std::size_t ImageCache::heldImages() const {
    std::lock_guard lock(mutex_);
    return byContent_.size();
}

bool ImageCache::hasPendingLoads() const {
    std::lock_guard lock(mutex_);
    return !pending_.empty();
}

std::optional<QImage> ImageCache::find(const Blob& dataUrl) const {
    std::lock_guard lock(mutex_);
    // The image is copied before the lock is released, as another thread may drop the entry
    // straight afterwards.
    if (const Entry* e = lookup(dataUrl)) return e->image;
    return std::nullopt;
}

std::optional<QImage> ImageCache::loadNow(const Blob& dataUrl) {
    if (auto cached = find(dataUrl)) return cached;
    auto image = decode(dataUrl);
    if (!image) return std::nullopt;
    std::lock_guard lock(mutex_);
    return store(dataUrl, *image, false)->image;
}

void ImageCache::loadAsync(const Blob& dataUrl, std::function<void(bool)> done) {
    if (dataUrl.isNull()) {
        if (done) done(false);
        return;
    }
    const Blob::Payload* key = dataUrl.payload().get();
    bool cached = false;
    {
        std::lock_guard lock(mutex_);
        // The lookup and the pending record share one lock; with a gap between them, a load
        // finishing there would go unseen and the medium would be decoded again.
        cached = lookup(dataUrl) != nullptr;
        if (!cached) {
            auto [it, fresh] = pending_.try_emplace(key, Pending{dataUrl, {}});
            if (done) it->second.callbacks.push_back(std::move(done));
            if (!fresh) return;  // a decode of this buffer is already under way
        }
    }
    // Callers may use the cache from their callback: it is never called with the lock held.
    if (cached) {
        if (done) done(true);
        return;
    }
    QCoreApplication* app = QCoreApplication::instance();
    if (!app) {  // no event loop to come back to: decode right here
        finishLoad(key, decode(dataUrl));
        return;
    }
    // The captured medium keeps its content alive for the worker, and the queued call brings the
    // result back through the application's event loop.
    QThreadPool::globalInstance()->start([this, dataUrl, key, app] {
        auto image = decode(dataUrl);
        QMetaObject::invokeMethod(
            app, [this, key, image = std::move(image)] { finishLoad(key, image); }, Qt::QueuedConnection);
    });
}

// Callbacks are taken out and the record erased before any callback runs, so one that asks for the
// same medium again starts a new load. A failed decode stores nothing and can be retried the same
// way.
void ImageCache::finishLoad(const Blob::Payload* key, std::optional<QImage> image) {
    std::vector<std::function<void(bool)>> callbacks;
    {
        std::lock_guard lock(mutex_);
        auto it = pending_.find(key);
        if (it == pending_.end()) return;
        if (image) store(it->second.url, std::move(*image), true);
        callbacks = std::move(it->second.callbacks);
        pending_.erase(it);
    }
    for (auto& callback : callbacks) callback(image.has_value());
}

std::optional<QImage> ImageCache::outlineImage(const Blob& dataUrl, const QColor& color, double lineWidth) {
    std::lock_guard lock(mutex_);
    const Entry* found = lookup(dataUrl);
    if (!found) return std::nullopt;
    auto* entry = const_cast<Entry*>(found);  // entries are the cache's own
    std::string key = color.name(QColor::HexArgb).toStdString() + "::" + formatNumber(lineWidth);
    if (auto it = entry->outlines.find(key); it != entry->outlines.end()) return it->second;

    const QImage& image = entry->image;
    QImage ring(image.size(), QImage::Format_ARGB32_Premultiplied);
    if (ring.isNull()) return std::nullopt;
    ring.fill(Qt::transparent);
    {
        QPainter p(&ring);
        p.setRenderHint(QPainter::SmoothPixmapTransform);  // stamps sit at fractional offsets
        // Sixteen stamps sit 22.5 degrees apart. A line width of 1 gives the minimum radius of
        // 1.5, and a width of 2 gives 2.4.
        const double s = std::max(1.5, lineWidth * 1.2);
        for (int i = 0; i < 16; ++i) {
            const double a = 2 * std::numbers::pi * i / 16;
            p.drawImage(QPointF(std::cos(a) * s, std::sin(a) * s), image);
        }
        // The fill recolours the stamps but keeps their alpha, and only then is the image's shape
        // cut out; cutting first would let the later stages work on the wrong pixels.
        p.setCompositionMode(QPainter::CompositionMode_SourceIn);
        p.fillRect(ring.rect(), color);
        p.setCompositionMode(QPainter::CompositionMode_DestinationOut);
        p.drawImage(QPointF(0, 0), image);
    }
    entry->outlines.emplace(std::move(key), ring);
    const auto added = static_cast<std::size_t>(ring.sizeInBytes());
    // Both totals grow together, because trim later subtracts the entry's whole size from the held
    // bytes.
    entry->bytes += added;
    held_ += added;
    trim(entry, true);
    return ring;
}

}  // namespace quorvant
