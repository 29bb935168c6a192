#pragma once

#include <QApplication>
#include <QTimer>
#include <QWidget>

#include <functional>

namespace velmora::test {

// Acts on the next modal dialog once it is up (a test's stand-in for the
// user in front of it).
inline void WhenModal(std::function<void(QWidget *)> act)
{
    QTimer::singleShot(0, [act] {
        QWidget *modal = QApplication::activeModalWidget();
        if (!modal) {
            WhenModal(act);
            return;
        }
        act(modal);
    });
}

// Acts on the next modal dialog of type T, skipping none.
template <typename T>
void WhenModalIs(std::function<void(T *)> act)
{
    QTimer::singleShot(0, [act] {
        T *modal = qobject_cast<T *>(QApplication::activeModalWidget());
        if (!modal) {
            WhenModalIs<T>(act);
            return;
        }
        act(modal);
    });
}

} // namespace velmora::test
