#pragma once
// A control bar shown on screen over a fake camera, for the bar's widget tests.
#include <gtest/gtest.h>

#include <QString>
#include <QTest>
#include <QWidget>

#include <vector>

#include "controlbar/ControlBarView.h"
#include "controlbar/FakeCamera.h"

namespace qv::test {

struct BarFixture : testing::Test {
    FakeCamera camera;
    controlbar::ControlBarView view{[this]() -> controlbar::CameraPort* { return &camera; }};
    void SetUp() override {
        view.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    }
    // The names of the bar's main buttons in view, left to right.
    std::vector<QString> mainButtons() {
        std::vector<QString> out;
        auto* row = view.bar()->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly).value(0);
        for (auto* w : row->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly))
            if (!w->isHidden()) out.push_back(w->objectName());
        return out;
    }
};

}  // namespace qv::test
