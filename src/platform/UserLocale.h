#pragma once

// The user's locale decides how letter case is told apart in file names and in which
// language the system's error texts come; nothing else depends on it. A program that
// wants it allows it once; it is then loaded the first time one of those is needed, so
// that a run that never needs it does not pay for loading it.
namespace morvane {

// From now on, the first NeedUserLocale() takes the user's locale (letter case and message
// language). Call while only one thread runs.
void AllowUserLocale();

// Takes the user's locale if it is allowed and not yet taken.
void NeedUserLocale();

}  // namespace morvane
