// Drawing when memory runs out in the middle of a drawing on several threads:
// an allocation of 64 KiB or more fails, on the pool's threads or on the
// caller's. Its own executable, because it replaces operator new.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <thread>

#include <QImage>
#include <QPainter>

#include "maphost/MapRender.h"
#include "maphost/TrackingLayer.h"

using namespace zz;
using automation::Ref;

namespace {

enum class Fail { None, OnPoolThreads, OnCaller };
std::atomic<Fail> g_fail{Fail::None};
std::thread::id g_caller;

} // namespace

void* operator new(std::size_t n) {
    const Fail f = g_fail.load(std::memory_order_relaxed);
    if (f != Fail::None && n >= 64 * 1024 && (f == Fail::OnCaller) == (std::this_thread::get_id() == g_caller))
        throw std::bad_alloc();
    if (void* p = std::malloc(n ? n : 1)) return p;
    throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

// The drawing falls back to copying each marker instead of ending the
// process or leaving tasks behind on freed memory, and the next drawing on
// that thread is the picture of one thread, bit for bit.
TEST(MapRenderMemory, AFailedAllocationInATaskFallsBackAndTheNextPictureIsWhole) {
    g_caller = std::this_thread::get_id();
    Ref<maphost::TrackingLayer> layer(new maphost::TrackingLayer);
    layer->SetSymbolCount(2);
    for (int k = 0; k < 400000; ++k) layer->AddEvent(k % 631, (k * 7) % 479, k % 2);
    maphost::ViewTransform view;
    view.size = QSizeF(640, 480);
    view.center = QPointF(320, 240);
    const auto render = [&](int threads, Fail fail) {
        QImage img(640, 480, QImage::Format_ARGB32_Premultiplied);
        img.fill(Qt::white);
        QPainter p(&img);
        g_fail = fail;
        maphost::DrawEvents(p, *layer, view, 96, true, threads);
        g_fail = Fail::None;
        p.end();
        return img;
    };
    const QImage one = render(1, Fail::None);
    for (const Fail fail : {Fail::OnPoolThreads, Fail::OnCaller}) {
        const QImage fallen = render(8, fail);
        EXPECT_NE(fallen.pixel(320, 240), qRgb(255, 255, 255)) << "the markers are drawn all the same";
        EXPECT_TRUE(render(8, Fail::None) == one) << "after failing " << static_cast<int>(fail);
    }
}
