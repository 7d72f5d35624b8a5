#pragma once
// What both viewers promise about closing: the close box raises CloseMe, the
// handler may release the viewer's last reference from inside the event, and
// releasing the last reference closes the window.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QPointer>
#include <QTest>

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

// Esc and Ctrl+W close the viewer like its close box, also when they are
// typed into the list or table inside it; other keys do not.
template <class Viewer>
void ExpectEscAndCtrlWClose(QWidget* (*inner)(Viewer&)) {
    struct Key { const char* name; Qt::Key key; Qt::KeyboardModifiers modifiers; bool inside; bool closes; };
    const Key keys[] = {
        {"Esc in the list", Qt::Key_Escape, Qt::NoModifier, true, true},
        {"Esc on the window", Qt::Key_Escape, Qt::NoModifier, false, true},
        {"Ctrl+W in the list", Qt::Key_W, Qt::ControlModifier, true, true},
        {"Ctrl+W on the window", Qt::Key_W, Qt::ControlModifier, false, true},
        {"W alone", Qt::Key_W, Qt::NoModifier, true, false},
        {"Shift+Esc", Qt::Key_Escape, Qt::ShiftModifier, false, false},
    };
    for (const Key& k : keys) {
        SCOPED_TRACE(k.name);
        automation::Ref<Viewer> v(new Viewer);
        int closes = 0;
        automation::Connection c = v->CloseMe.Connect([&] { ++closes; });
        v->Form()->show();
        QTest::keyClick(k.inside ? inner(*v) : v->Form(), k.key, k.modifiers);
        EXPECT_EQ(closes, k.closes ? 1 : 0);
        EXPECT_EQ(v->Form()->isVisible(), !k.closes);
    }
}

} // namespace zz::viewers::testing
