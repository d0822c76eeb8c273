#include "launch/client_launcher.h"

namespace lorv {

void ClientLauncher::cleanup_session() {}

}  // namespace lorv
