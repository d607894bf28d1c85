#pragma once
// The environment the web engine changes as it starts.
#include <QtGlobal>

namespace qv::webpanels {

// Call before any thread starts. The web engine sets force_s3tc_enable=true as it starts, which
// is while the window is built and the camera's thread already builds its pipeline, reading the
// environment. A variable added moves the environment, and a thread reading it meanwhile reads
// memory that is gone: the program crashes. Added here first, the engine's own setting later
// replaces the value in place and nothing moves.
inline void prepareWebEngineEnvironment() {
    if (!qEnvironmentVariableIsSet("force_s3tc_enable")) qputenv("force_s3tc_enable", "true");
}

}  // namespace qv::webpanels
