#pragma once

#include <exception>
#include <utility>

#include "platform/errors.h"

class QWidget;

namespace zelt {

// Shows an error that no handler caught in the default error box (nullptr: an
// error of unknown kind). Never throws.
void showUncaughtError(QWidget* parent, const std::exception* e) noexcept;

// Every handler and timer tick runs inside this: the silent abort ends it
// without a word, any other error ends it in the default error box, and no
// exception ever reaches Qt's event loop.
template <class F>
void guarded(QWidget* parent, F&& handler) noexcept {
  try {
    std::forward<F>(handler)();
  } catch (const SilentAbort&) {
  } catch (const std::exception& e) {
    showUncaughtError(parent, &e);
  } catch (...) {
    showUncaughtError(parent, nullptr);
  }
}

}  // namespace zelt
