/*
 * Sets the character-type and message locales at most once, and a call made before permission
 * leaves that chance unspent.
 */
#include "UserLocale.h"

#include <atomic>
#include <clocale>
#include <mutex>

namespace morvane {

namespace {

std::atomic<bool> allowed{false};
std::once_flag taken;

}  // namespace

void AllowUserLocale() { allowed.store(true); }

void NeedUserLocale() {
  if (!allowed.load()) return;
  std::call_once(taken, [] {
    std::setlocale(LC_CTYPE, "");
    std::setlocale(LC_MESSAGES, "");
  });
}

}  // namespace morvane
