#include <gtest/gtest.h>

#include <cstdlib>

int main(int argc, char** argv) {
    // Tests never open a real window or sound device.
    setenv("SDL_VIDEODRIVER", "dummy", 0);
    setenv("SDL_AUDIODRIVER", "dummy", 0);
    // Nor does a game they host ask this machine's real router for a port: what goes on
    // the network stays on loopback (or in namespaces a test makes itself).
    setenv("KORVASTEL_NO_PORT_MAPPING", "1", 1);
    // Nor does a dialog looking for games on the local network ask anybody but this machine.
    setenv("KORVASTEL_LAN_LOOPBACK_ONLY", "1", 1);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
