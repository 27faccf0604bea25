#pragma once

#include <QCoreApplication>
#include <QString>
#include <QStringList>
#include <functional>

#include "platform/host.h"

namespace zelt::test {

// A Host that records every request, for tests of the logic libraries.
class RecordingHost : public Host {
 public:
  QString status[2];
  QStringList statusLog;  // "0:text" / "1:text", in order
  QList<int> progressLog;
  QStringList messages;
  int processEventsCalls = 0;
  std::function<void()> onProcessEvents;  // runs inside processEvents, if set

  void setStatusText(int panel, const QString& text) override {
    status[panel == 0 ? 0 : 1] = text;
    statusLog << QString::number(panel) + QLatin1Char(':') + text;
  }
  void setProgress(int percent) override { progressLog << percent; }
  void showMessage(const QString& text) override { messages << text; }
  void processEvents() override {
    ++processEventsCalls;
    if (onProcessEvents) onProcessEvents();
    QCoreApplication::processEvents();
  }
};

}  // namespace zelt::test
