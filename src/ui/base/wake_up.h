// Waking a GUI-thread object from a worker thread. Qt carries a bare event,
// no data of ours, and hands it to the receiver's customEvent, which need not
// look at it: the receiver takes what the worker left under the lock the two
// share. (A queued lambda's captures, or the event's own fields read by our
// code, would cross threads in memory that Qt hands over with its own locks,
// which no thread checker sees.) Qt drops the event should the receiver go
// first.
#pragma once

#include <QCoreApplication>
#include <QEvent>
#include <QObject>

inline void PostWakeUp(QObject* receiver) {
  QCoreApplication::postEvent(receiver, new QEvent(QEvent::User));
}
