#include "render/PoolPainting.h"

#include <QSemaphore>
#include <QThread>
#include <QThreadPool>

namespace quorvant {

void paintOnPoolThread(const std::function<void()>& paint) {
    QThreadPool* pool = QThreadPool::globalInstance();
    if (pool->contains(QThread::currentThread())) {
        paint();
        return;
    }
    QSemaphore done;
    // A reserved thread starts at once, even while decodes keep the pool's other threads busy.
    pool->reserveThread();
    pool->startOnReservedThread([&] {
        paint();
        done.release();
    });
    done.acquire();
}

}  // namespace quorvant
