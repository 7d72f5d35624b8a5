#pragma once
// What both viewers promise about closing: the close box raises CloseMe, the
// handler may release the viewer's last reference from inside the event, and
// releasing the last reference closes the window.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QPointer>

#include "platform/automation/events.h"

namespace zz::viewers::testing {

template <class Viewer>
void ExpectCloseMeMayReleaseTheLastReference() {
    automation::Ref<Viewer> holder(new Viewer);
    QPointer<QWidget> form = holder->Form();
    int closes = 0;
    automation::Connection c = holder->CloseMe.Connect([&] {
        ++closes;
        holder.reset(); // as the mapping window does: it forgets the viewer
    });
    holder->Form()->show();
    form->close();
    EXPECT_EQ(closes, 1);
    EXPECT_FALSE(holder);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(form.isNull());
}

template <class Viewer>
void ExpectReleaseClosesTheWindow() {
    automation::Ref<Viewer> v(new Viewer);
    QPointer<QWidget> form = v->Form();
    int closes = 0;
    automation::Connection c = v->CloseMe.Connect([&] { ++closes; });
    v->Form()->show();
    v.reset();
    EXPECT_TRUE(form.isNull());
    EXPECT_EQ(closes, 0); // the holder let it go; nobody is told
}

} // namespace zz::viewers::testing
