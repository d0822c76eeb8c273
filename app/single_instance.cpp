#include "app/single_instance.h"

// Minimal stand-in until the lock lands: always granted.
namespace lorv {

bool SingleInstance::acquire() { return true; }

void SingleInstance::release() {}

}  // namespace lorv
