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

#include <QApplication>
#include <QElapsedTimer>
#include <QWebEnginePage>
#include <QWebEngineView>
#include <QWidget>

#include "support/Processes.h"
#include "support/QtWait.h"

namespace qv::test {

// Whether every zygote of `zygotes` is at rest, twice, a moment apart: one the kernel holds is
// soon seen running again.
inline bool zygotesAtRest(const std::vector<long>& zygotes) {
    const auto atRest = [&] { return std::all_of(zygotes.begin(), zygotes.end(), zygoteAtRest); };
    if (!atRest()) return false;
    spin(50);
    return atRest();
}

// Waits, for at most five minutes, until the engine can fork a renderer at once, before a step
// that needs a new one (a page of another site, or Back to one): the renderer of the page a step
// before goes a while after the next page shows, and its reap can then hold the zygote in the
// kernel. So the renderers of pages no longer shown must be reaped too; those of the pages shown
// stay. Says where that took over five seconds.
inline void waitForZygotesAtRest(const char* before) {
    const std::vector<long> zygotes = webEngineZygotePids();
    const auto shown = [] {
        std::vector<long> renderers;
        for (QWidget* widget : QApplication::allWidgets())
            if (const auto* web = qobject_cast<QWebEngineView*>(widget); web && web->page())
                renderers.push_back(long(web->page()->renderProcessPid()));
        return renderers;
    };
    std::vector<long> leaving;
    QElapsedTimer waited;
    waited.start();
    const bool done = waitUntil([&] {
        const std::vector<long> kept = shown();
        leaving.clear();
        for (const long child : zygoteChildren(zygotes))
            if (std::find(kept.begin(), kept.end(), child) == kept.end()) leaving.push_back(child);
        return leaving.empty() && zygotesAtRest(zygotes);
    }, 300000);
    if (done && waited.elapsed() <= 5000) return;
    std::string left;
    for (const long pid : leaving) left += " " + std::to_string(pid);
    std::printf("before %s the engine's zygotes were %s after %.1f s%s; the engine's %s\n", before,
                done ? "at rest" : "not at rest", waited.elapsed() / 1000.0,
                left.empty() ? "" : (", renderers of no page left:" + left).c_str(), webEngineZygotes().c_str());
}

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
        const std::vector<long> zygotes = renderers_.empty() ? std::vector<long>() : webEngineZygotePids();
        qint64 reapedAt = -1;
        const bool done = waitUntil([&] {
            if (!reaped()) return false;
            if (reapedAt < 0) reapedAt = waited.elapsed();
            return zygotesAtRest(zygotes);
        }, 300000);
        if (done && waited.elapsed() <= 5000) return;
        std::string left;
        for (const auto& r : renderers_)
            if (!r->reaped()) left += " " + std::to_string(r->pid()) + (r->ended() ? " (ended)" : " (running)");
        char when[128];
        if (reapedAt < 0)
            std::snprintf(when, sizeof when, "not all reaped after %.1f s", waited.elapsed() / 1000.0);
        else
            std::snprintf(when, sizeof when, "reaped after %.1f s, their zygotes %s after %.1f s", reapedAt / 1000.0,
                          done ? "at rest" : "not at rest", waited.elapsed() / 1000.0);
        std::printf("%s %zu renderers were %s%s; the engine's %s\n", whose, renderers_.size(), when,
                    left.empty() ? "" : (", left:" + left).c_str(), webEngineZygotes().c_str());
    }

private:
    std::vector<std::unique_ptr<ProcessHandle>> renderers_;
};

}  // namespace qv::test
