#pragma once
// Starting the web engine before the program's own threads.
#include <QWebEngineProfile>

namespace qv::webpanels {

// Starts the web engine; call once the application exists, before any thread of the program's
// starts (the camera's among them). The engine adds to the process's environment as it starts,
// and a variable added moves the environment: a thread reading it meanwhile (GStreamer does, as a
// camera starts) reads memory that is gone, and the program crashes.
inline void startWebEngine() { (void)QWebEngineProfile::defaultProfile(); }

}  // namespace qv::webpanels
