#pragma once

// The renderers of a window's pages, held until they are reaped and the engine can fork again.
//
// The engine forks every renderer from one process, which also reaps them, one request at a time;
// on a machine with far more work than CPUs the kernel can take that process minutes to reap one,
// and the next window's pages would wait that long for renderers of their own. A test that makes
// one window after another waits here for the last one's renderers, so that none of its waits for
// a page counts the reap of the pages before.

#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include <QElapsedTimer>
#include <QWebEnginePage>
#include <QWebEngineView>
#include <QWidget>

#include "support/Processes.h"
#include "support/QtWait.h"

namespace qv::test {

class RendererReaps {
public:
    // Notes the renderers the pages under `top` have now. A window whose pages go before it
    // (the main window closing itself) is noted while they still stand.
    void note(const QWidget* top) {
        if (!top) return;
        for (const QWebEngineView* web : top->findChildren<QWebEngineView*>())
            if (const qint64 pid = web->page()->renderProcessPid();
                pid > 0 && std::none_of(renderers_.begin(), renderers_.end(), [&](const auto& r) { return r->pid() == pid; }))
                renderers_.push_back(std::make_unique<ProcessHandle>(pid));
    }

    // Waits until every renderer noted is reaped, and the zygotes that reaped them are at rest,
    // for at most five minutes; says how long it took where that was over five seconds, and what
    // held the renderers or zygotes left.
    void waitReaped(const char* whose) {
        QElapsedTimer waited;
        waited.start();
        const auto reaped = [&] {
            return std::all_of(renderers_.begin(), renderers_.end(), [](const auto& r) { return r->reaped(); });
        };
        // Twice at rest, a moment apart: a zygote the kernel holds is soon seen running again.
        const std::vector<long> zygotes = renderers_.empty() ? std::vector<long>() : webEngineZygotePids();
        const auto atRest = [&] { return std::all_of(zygotes.begin(), zygotes.end(), zygoteAtRest); };
        const bool done = waitUntil([&] {
            if (!reaped() || !atRest()) return false;
            spin(50);
            return atRest();
        }, 300000);
        if (done && waited.elapsed() <= 5000) return;
        std::string left;
        for (const auto& r : renderers_)
            if (!r->reaped()) left += " " + std::to_string(r->pid()) + (r->ended() ? " (ended)" : " (running)");
        std::printf("%s %zu renderers were %s after %.1f s%s; the engine's %s\n", whose, renderers_.size(),
                    !reaped() ? "not all reaped" : done ? "reaped and their zygotes at rest" : "reaped, their zygotes not at rest",
                    waited.elapsed() / 1000.0, left.empty() ? "" : (", left:" + left).c_str(), webEngineZygotes().c_str());
    }

private:
    std::vector<std::unique_ptr<ProcessHandle>> renderers_;
};

}  // namespace qv::test
