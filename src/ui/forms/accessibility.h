// What a screen reader is told of the layer's windows and controls. Our
// widgets are plain QWidgets to Qt, which a reader would hear as nothing (a
// "filler"): a form's window is a frame named by its caption, a TImage an
// image with its name and description, a TLabel a label whose name is its
// caption as it is now. An accessible name set on a form or control wins.
// Qt asks for these when a reader (AT-SPI) reads the windows.
#pragma once

#include <QAccessible>

class QObject;
class QString;

// The interface Qt asks for `object`, or null where Qt's own serves.
QAccessibleInterface* LayerAccessible(const QString& class_name, QObject* object);

// Makes Qt ask LayerAccessible first. Qt forgets its factories with its
// application object: call it after each one is made, before any window is read.
void InstallAccessibility();
