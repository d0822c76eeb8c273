// A Windows program that sets up the log as the program does at load (the file in its working
// folder, and standard error) and writes one record of two lines through it. The console test
// compares the bytes that reach standard error with those of the file.
#include "frame/log.h"

int main() {
    lorv::setup_logger();
    lorv::log().info("linha um\nlinha dois");
    return 0;
}
