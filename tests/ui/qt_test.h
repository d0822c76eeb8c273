#pragma once
// Waiting in tests that need the UI thread's event loop to run.
#include <functional>

namespace lorv::test {

// Runs the event loop until the condition holds; false when the time runs out first.
bool pump_until(const std::function<bool()>& condition, double seconds = 10);
// Runs the event loop for a while.
void pump_for(int milliseconds);

}  // namespace lorv::test
