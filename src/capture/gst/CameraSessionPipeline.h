#pragma once
// The pipeline of a camera session, shared by the session and its recording branches.
#include "capture/gst/CameraSession.h"
#include "capture/gst/GstPtr.h"

#include <mutex>
#include <vector>

namespace qv::gst {

struct CameraSession::Pipeline {
    ElementPtr pipeline;
    ElementPtr appsink;
};

// A recording fed by branches of the session's tees. When the session's pipeline is replaced (a
// microphone chosen again) the recording leaves the old pipeline and joins the new one once it
// plays, so the movie goes on across the change.
class TeeRecording {
public:
    virtual ~TeeRecording() = default;
    // Takes the branches out of the pipeline that is about to go.
    virtual void leavePipeline() = 0;
    // Adds them to `pipeline`, which plays; the sound's only where it has sound. False when they
    // cannot be added: the recording has then ended.
    virtual bool joinPipeline(GstElement* pipeline, bool withSound) = 0;
};

// The recordings fed by a session. A recording takes itself out under the lock before it goes;
// the session moves them from pipeline to pipeline under it.
struct CameraSession::Recordings {
    std::mutex mutex;
    std::vector<TeeRecording*> list;
};

}  // namespace qv::gst
